/*
 * Keeps the ledger of team turns: starting root turns, recording provider-spawned child turns,
 * restoring recovered ones and interrupting those left active. Public functions validate their
 * arguments where needed, then run SQL on a connection taken from the database; work that must
 * read before it writes goes to a *_locked helper with its own transaction. A row is inserted as
 * 'active', and the updates here match only active rows, so a finished row is not changed again.
 * New rows are tied to the cancellation epoch of their run's control record, which begin and
 * recovery compare with the epoch the caller brings.
 */
#include "team/store/team_turns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"
#include "team/store/team_run_readers.hpp"
#include "team/store/team_turn_readers.hpp"

namespace qz::team {

namespace team_turns_detail {

// Refused input and failed preconditions are reported as the same database kind of error, so
// callers can tell them apart only by the text.
AppError refusal(std::string text) { return AppError::database(std::move(text)); }

constexpr auto kMaxSqliteInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// A model, effort or mode that is absent or blank leaves the stored one.
std::optional<std::string_view> present(std::optional<std::string_view> text) {
  // Blank text becomes nullopt and is bound as NULL, which the CASE ... IS NULL branches in the
  // updates read as "keep the column". Without this, an empty string would overwrite a stored
  // model.
  if (!text.has_value() || is_blank(*text)) return std::nullopt;
  return text;
}

// Keeps NULL apart from zero: NULL gives nullopt, while a stored -5 gives 0. Clamping before the
// cast matters, because -5 cast directly to unsigned would become an enormous count.
Result<std::optional<std::uint64_t>, storage::SqlError> clamped_optional(const storage::Row& row, int column) {
  QZ_TRY(std::optional<std::int64_t> value, row.optional_int64(column));
  if (!value.has_value()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0)));
}

bool any_blank(std::initializer_list<std::string_view> texts) {
  return std::any_of(texts.begin(), texts.end(), [](std::string_view text) { return is_blank(text); });
}

// The order is a contract with map_team_turn_ledger_row, which reads by index. Inserting a column
// in the middle shifts the ones after it and needs the mapper changed too.
constexpr std::string_view kTurnColumns =
    "id, run_id, session_id, provider_turn_id, member_role, task_id, assignment_generation, turn_kind, model, effort, "
    "mode, rework, status, input_tokens, output_tokens, reasoning_tokens, cached_input_tokens, "
    "provider_reported_tokens, duration_ms, cancellation_epoch, started_at, completed_at";

// The SELECT has no source table, so it yields one row when the run is open at epoch ?13 and none
// otherwise. A closed or moved-on run therefore shows up as zero inserted rows rather than as an
// SQL error. ?2 and ?13 serve both as stored values and as the fence condition.
constexpr std::string_view kBeginTurn =
    "INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, task_id, "
    "assignment_generation, turn_kind, model, effort, mode, rework, status, cancellation_epoch, started_at) SELECT "
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'active', ?13, ?14 WHERE EXISTS (SELECT 1 FROM "
    "team_run_control WHERE run_id = ?2 AND admission_state = 'open' AND cancellation_epoch = ?13)";

// Ends active rows as 'interrupted' at now (?2), never with a negative duration.
constexpr std::string_view kInterruptMember =
    "UPDATE team_turn_ledger SET status = 'interrupted', duration_ms = MAX(?2 - started_at, 0), completed_at = ?2 "
    "WHERE run_id = ?1 AND session_id = ?3 AND status = 'active'";

// Never lowers the stored provider count.
constexpr std::string_view kProviderTokens =
    "CASE WHEN ?5 IS NULL THEN provider_reported_tokens ELSE MAX(COALESCE(provider_reported_tokens, 0), ?5) END";

// Must run before as_integer, whose cast to a signed value keeps the number intact only up to 2^63
// - 1. An absent count is accepted and later leaves the stored one alone.
Result<void> check_provider_tokens(const std::optional<std::uint64_t>& tokens) {
  if (tokens.has_value() && *tokens > kMaxSqliteInteger) {
    return fail(refusal("Native child provider token count exceeds SQLite INTEGER"));
  }
  return {};
}

std::optional<std::int64_t> as_integer(const std::optional<std::uint64_t>& value) {
  if (!value.has_value()) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Records a child turn once. An existing row for the same run, session and provider turn ends the
// call without a write, whatever its status; otherwise the child takes role, task, generation,
// effort and mode from its parent and the epoch from the run. Lookup, parent read and insert share
// one transaction so that they see the same ledger state.
Result<NativeChildAttribution> attribute_locked(storage::Connection& connection, std::string_view id,
                                                std::string_view run_id, std::string_view session_id,
                                                std::string_view provider_turn_id,
                                                std::optional<std::string_view> model, std::int64_t started_at) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin native child attribution failed: "));
  QZ_TRY(std::optional<std::string> status,
         storage::with_context(read_native_child_turn_status(connection, run_id, session_id, provider_turn_id),
                               "Read native child attribution failed: "));
  // A repeated report is harmless: inserted is false, and active tells whether the known child is
  // still running. For a child already stored as 'completed' the result is false and false, and
  // the row is not reopened.
  if (status.has_value()) {
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit native child no-op failed: "));
    return NativeChildAttribution{.inserted = false, .active = *status == "active"};
  }
  QZ_TRY(std::optional<std::int64_t> epoch,
         storage::with_context(read_team_cancellation_epoch(connection, run_id), "Read native child fence failed: "));
  // The epoch column of the new row is filled from this value, so a run without one cannot take a
  // child turn.
  if (!epoch.has_value()) return fail(refusal(fmt::format("Team run {} has no durable native-child fence", run_id)));
  QZ_TRY(std::optional<TeamTurnAttribution> parent,
         storage::with_context(read_root_turn_attribution(connection, run_id, session_id),
                               "Read native child parent failed: "));
  // The session's root turn is the preferred parent, since it carries the attribution of the work
  // in progress. The member's role record is consulted only when no such turn was found.
  if (!parent.has_value()) parent = read_member_role_attribution(connection, run_id, session_id);
  // A model reported for the child wins over the parent's. The caller has already passed it
  // through present(), so a blank one counts as not reported and the parent's is used.
  const std::string child_model = model.has_value() ? std::string(*model) : parent->model;
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, "
          "task_id, assignment_generation, turn_kind, model, effort, mode, rework, status, "
          "cancellation_epoch, started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'native_child', ?8, "
          "?9, ?10, 1, 'active', ?11, ?12)",
          id, run_id, session_id, provider_turn_id, parent->member_role, parent->task_id, parent->assignment_generation,
          child_model, parent->effort, parent->mode, *epoch, started_at),
      "Insert native child turn failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit native child attribution failed: "));
  return NativeChildAttribution{.inserted = true, .active = true};
}

// Finds the active child, ends it and returns the row as stored, in one transaction. The id from
// the lookup drives both the update and the read-back, since after the update the row can no
// longer be found as active.
Result<std::optional<TeamTurnLedgerRow>> finish_child_locked(storage::Connection& connection, std::string_view run_id,
                                                             std::string_view session_id,
                                                             std::string_view provider_turn_id, std::string_view status,
                                                             std::optional<std::string_view> model,
                                                             std::optional<std::int64_t> tokens,
                                                             std::int64_t completed_at) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin native child completion failed: "));
  QZ_TRY(std::optional<std::string> id,
         storage::with_context(find_active_native_child_turn(connection, run_id, session_id, provider_turn_id),
                               "Find active native child failed: "));
  // An unknown or already finished child gives nullopt with nothing written, so a second
  // completion cannot replace the first status or completion time.
  if (!id.has_value()) {
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit empty native child finish failed: "));
    return std::optional<TeamTurnLedgerRow>{};
  }
  // kProviderTokens refers to ?5 by number, so the token count has to be the fifth bound value
  // here and in update_native_child_turn. With 900 stored, a report of 700 keeps 900 and one of
  // 1200 stores 1200. The NULL branch is needed because SQLite's two-argument MAX returns NULL
  // when either argument is NULL, which would wipe the stored count.
  const std::string sql = fmt::format(
      "UPDATE team_turn_ledger SET status = ?2, model = CASE WHEN ?3 IS NULL THEN model ELSE ?3 END, "
      "provider_reported_tokens = {}, duration_ms = MAX(?4 - started_at, 0), completed_at = ?4 "
      "WHERE id = ?1 AND status = 'active'",
      kProviderTokens);
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(connection, sql, *id, status, model, completed_at, tokens),
                            "Finish native child turn failed: "));
  QZ_TRY(TeamTurnLedgerRow row, read_team_turn(connection, *id));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit native child completion failed: "));
  return std::optional<TeamTurnLedgerRow>(std::move(row));
}

// Puts a recovered turn back as the member's active root turn, provided that the run is still at
// the turn's epoch and no root turn is active already. Returns true when a row was inserted and
// false when the place was taken.
Result<bool> recover_locked(storage::Connection& connection, const TeamTurnLedgerRow& turn) {
  QZ_TRY(storage::Transaction transaction, storage::with_context(storage::Transaction::begin(connection),
                                                                 "Begin recovered Team turn transaction failed: "));
  QZ_TRY(std::optional<std::int64_t> epoch, storage::with_context(read_team_cancellation_epoch(connection, turn.run_id),
                                                                  "Read recovered Team turn fence failed: "));
  if (!epoch.has_value()) {
    return fail(refusal(fmt::format("Team run {} has no durable recovery fence", turn.run_id)));
  }
  // An epoch that has moved since the turn was captured means the turn belongs to an earlier state
  // of the run. A turn from epoch 3 is refused once the control record says 4, before occupancy is
  // even looked at.
  if (static_cast<std::uint64_t>(*epoch) != turn.cancellation_epoch) {
    return fail(refusal(fmt::format("Recovered Team turn epoch {} does not match durable epoch {}",
                                    turn.cancellation_epoch, *epoch)));
  }
  QZ_TRY(bool occupied, storage::with_context(root_turn_active_exists(connection, turn.run_id, turn.session_id),
                                              "Read recovered Team occupancy failed: "));
  // Losing to a root turn that is already active is not an error. It also makes a repeated
  // recovery harmless while the first recovered turn is still active.
  if (occupied) {
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit recovered Team no-op failed: "));
    return false;
  }
  // Provider turn id, kind, rework and status are literals in the SQL rather than bound from the
  // argument. Storing 'root' is what lets finish_team_turn find this row later, as it searches for
  // that id.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, "
          "task_id, assignment_generation, turn_kind, model, effort, mode, rework, status, "
          "cancellation_epoch, started_at) VALUES (?1, ?2, ?3, 'root', ?4, ?5, ?6, 'recovery', ?7, "
          "?8, ?9, 1, 'active', ?10, ?11)",
          turn.id, turn.run_id, turn.session_id, turn.member_role, turn.task_id,
          static_cast<std::int64_t>(turn.assignment_generation), turn.model, turn.effort, turn.mode,
          static_cast<std::int64_t>(turn.cancellation_epoch), turn.started_at),
      "Insert recovered Team turn failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit recovered Team turn failed: "));
  return true;
}

// Interrupts the run's active turns whose session is not in the live set and returns how many rows
// changed. The listing and the updates share a transaction, so either the whole reconciliation is
// stored or none of it.
Result<std::uint64_t> occupancy_locked(storage::Connection& connection, std::string_view run_id,
                                       const std::set<std::string, std::less<>>& live, std::int64_t now_ms) {
  QZ_TRY(storage::Transaction transaction, storage::with_context(storage::Transaction::begin(connection),
                                                                 "Begin Team occupancy reconciliation failed: "));
  constexpr storage::ListSentences kSentences{
      "Prepare Team occupancy reconciliation failed: ", "Query Team occupancy reconciliation failed: ",
      "Decode Team occupancy row failed: "};
  QZ_TRY(std::vector<std::string> sessions,
         storage::query_list(
             connection, "SELECT session_id FROM team_turn_ledger WHERE run_id = ?1 AND status = 'active'", kSentences,
             [](const storage::Row& row) { return row.text(0); }, run_id));
  std::uint64_t total = 0;
  for (const std::string& session_id : sessions) {
    // The listing has one entry per active row, so a session can appear several times. Its first
    // pass interrupts all its active rows and later passes change none: a root with two children
    // counts 3, 0 and 0, for a total of 3.
    if (live.contains(session_id)) continue;
    QZ_TRY(std::int64_t changed, storage::with_context(storage::execute_sql_with_params(connection, kInterruptMember,
                                                                                        run_id, now_ms, session_id),
                                                       "Reconcile inactive Team ledger row failed: "));
    const auto added = static_cast<std::uint64_t>(changed);
    // Saturates instead of wrapping. The comparison subtracts from the maximum because total +
    // added could itself overflow before it was tested.
    total = total > std::numeric_limits<std::uint64_t>::max() - added ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + added;
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team occupancy reconciliation failed: "));
  return total;
}

// Runs one statement on a connection the caller already holds and returns the number of rows it
// changed. The arguments bind to ?1, ?2 and so on in the order given, so they must follow the
// numbering in the SQL, not the order in which the parameters appear in it.
template <class... Args>
Result<std::uint64_t> count_update(storage::Connection& connection, std::string_view lead, std::string_view sql,
                                   const Args&... args) {
  QZ_TRY(std::int64_t changed, storage::with_context(storage::execute_sql_with_params(connection, sql, args...), lead));
  return static_cast<std::uint64_t>(changed);
}

// Same count, for callers that hold no connection yet: it obtains one from the database and hands
// over to the overload above. The arguments are captured by reference, so nothing is copied for
// the call.
template <class... Args>
Result<std::uint64_t> count_update(storage::Database& database, std::string_view lead, std::string_view sql,
                                   const Args&... args) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::uint64_t> {
    return count_update(connection, lead, sql, args...);
  });
}

}  // namespace team_turns_detail

// Shared by the list query here and by read_team_turn, so both SELECT lists must keep this column
// order. The first column that cannot be read ends the mapping with its error, and no partly
// filled row gets out. Counts are clamped at zero, while started_at and completed_at are taken as
// stored.
Result<TeamTurnLedgerRow, storage::SqlError> map_team_turn_ledger_row(const storage::Row& row) {
  using team_turns_detail::clamped_optional;
  TeamTurnLedgerRow turn;
  QZ_TRY(turn.id, row.text(0));
  QZ_TRY(turn.run_id, row.text(1));
  QZ_TRY(turn.session_id, row.text(2));
  QZ_TRY(turn.provider_turn_id, row.text(3));
  QZ_TRY(turn.member_role, row.text(4));
  QZ_TRY(turn.task_id, row.text(5));
  QZ_TRY(turn.assignment_generation, row.clamped_count(6));
  QZ_TRY(turn.turn_kind, row.text(7));
  QZ_TRY(turn.model, row.text(8));
  QZ_TRY(turn.effort, row.text(9));
  QZ_TRY(turn.mode, row.text(10));
  QZ_TRY(turn.rework, row.boolean(11));
  QZ_TRY(turn.status, row.text(12));
  QZ_TRY(turn.input_tokens, clamped_optional(row, 13));
  QZ_TRY(turn.output_tokens, clamped_optional(row, 14));
  QZ_TRY(turn.reasoning_tokens, clamped_optional(row, 15));
  QZ_TRY(turn.cached_input_tokens, clamped_optional(row, 16));
  QZ_TRY(turn.provider_reported_tokens, clamped_optional(row, 17));
  QZ_TRY(turn.duration_ms, clamped_optional(row, 18));
  QZ_TRY(turn.cancellation_epoch, row.clamped_count(19));
  QZ_TRY(turn.started_at, row.int64(20));
  QZ_TRY(turn.completed_at, row.optional_int64(21));
  return turn;
}

// Opens a turn as 'active' if the run still admits work at the turn's epoch. The caller supplies
// the full attribution; token counts, duration and completion time in the argument are ignored,
// because the insert has no columns for them.
Result<void> begin_team_turn(storage::Database& database, const TeamTurnLedgerRow& turn) {
  using namespace team_turns_detail;
  // Blank dimensions are refused rather than stored, so later attribution always has a value to
  // copy or report. A caller without a model name has to pass a placeholder such as 'unknown',
  // which enrich_active_team_turns replaces once the model is known.
  if (turn.status != "active" ||
      any_blank({turn.id, turn.run_id, turn.session_id, turn.provider_turn_id, turn.member_role, turn.task_id,
                 turn.turn_kind, turn.model, turn.effort, turn.mode})) {
    return fail(refusal("Team turn attribution requires non-empty dimensions and active status"));
  }
  // Both unsigned numbers are cast to signed values when bound below. Without these bounds a value
  // of 2^63 or more would be stored as a negative number.
  if (turn.assignment_generation > kMaxSqliteInteger) {
    return fail(refusal("Team turn assignment_generation exceeds SQLite INTEGER"));
  }
  if (turn.cancellation_epoch > kMaxSqliteInteger) {
    return fail(refusal("Team turn cancellation_epoch exceeds SQLite INTEGER"));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The fence check is part of the insert: atomic against a close that
    // raises the epoch. Cached: every model turn of a team run comes here.
    QZ_TRY(storage::CachedStatement insert,
           storage::with_context(connection.prepare_cached(kBeginTurn), "Begin Team turn failed: "));
    QZ_TRY(
        std::int64_t inserted,
        storage::with_context(
            storage::execute_with_params(
                *insert, turn.id, turn.run_id, turn.session_id, turn.provider_turn_id, turn.member_role, turn.task_id,
                static_cast<std::int64_t>(turn.assignment_generation), turn.turn_kind, turn.model, turn.effort,
                turn.mode, turn.rework, static_cast<std::int64_t>(turn.cancellation_epoch), turn.started_at),
            "Begin Team turn failed: "));
    // Zero rows means the fence condition failed: the run has no control record, is not open, or
    // is at another epoch. The message is the same for these three cases.
    if (inserted != 1) {
      return fail(refusal(fmt::format("Team run {} admission closed before turn attribution", turn.run_id)));
    }
    return {};
  });
}

Result<std::vector<TeamTurnLedgerRow>> list_team_turns(storage::Database& database, std::string_view run_id) {
  // Built on the first call and reused afterwards. The id breaks ties between turns that started
  // in the same millisecond, so repeated listings come back in the same order.
  static const std::string sql = fmt::format(
      "SELECT {} FROM team_turn_ledger WHERE run_id = ?1 ORDER BY started_at ASC, id ASC", team_turns_detail::kTurnColumns);
  constexpr storage::ListSentences kSentences{
      "Prepare Team turn list failed: ", "Query Team turn list failed: ", "Team turn row failed: "};
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, sql, kSentences, map_team_turn_ledger_row, run_id);
  });
}

// Reads the sessions table rather than the ledger and is not limited to one run. The query has no
// ORDER BY, so callers must not rely on the order of the ids.
Result<std::vector<std::string>> list_team_worker_session_ids(storage::Database& database) {
  constexpr storage::ListSentences kSentences{
      "Prepare team worker ids failed: ", "Query team worker ids failed: ", "Row iterate failed: "};
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, "SELECT id FROM sessions WHERE team_role = 'worker'", kSentences,
                               [](const storage::Row& row) { return row.text(0); });
  });
}

// Fills in details that become known after a turn has begun, on the session's active rows, and
// returns how many rows matched. An absent or blank argument leaves its column as it is.
Result<std::uint64_t> enrich_active_team_turns(storage::Database& database, std::string_view run_id,
                                               std::string_view session_id, std::optional<std::string_view> model,
                                               std::optional<std::string_view> effort,
                                               std::optional<std::string_view> mode) {
  using namespace team_turns_detail;
  // The model is treated differently from effort and mode. A root row takes the new model, but a
  // child row does so only while its own is 'unknown', so a child running on a different model
  // keeps it. Effort and mode are overwritten on root and child rows alike.
  return count_update(database, "Enrich active Team turns failed: ",
                      "UPDATE team_turn_ledger SET model = CASE WHEN ?3 IS NULL THEN model WHEN provider_turn_id = "
                      "'root' OR model = 'unknown' THEN ?3 ELSE model END, effort = CASE WHEN ?4 IS NULL THEN effort "
                      "ELSE ?4 END, mode = CASE WHEN ?5 IS NULL THEN mode ELSE ?5 END "
                      "WHERE run_id = ?1 AND session_id = ?2 AND status = 'active'",
                      run_id, session_id, present(model), present(effort), present(mode));
}

Result<NativeChildAttribution> attribute_native_child_turn(storage::Database& database, std::string_view id,
                                                           std::string_view run_id, std::string_view session_id,
                                                           std::string_view provider_turn_id,
                                                           std::optional<std::string_view> model,
                                                           std::int64_t started_at) {
  using namespace team_turns_detail;
  // 'root' is reserved for the member's own turn. A child stored under that id would be picked up
  // by the root lookup and closed in its place.
  if (any_blank({id, run_id, session_id, provider_turn_id}) || provider_turn_id == "root") {
    return fail(refusal("Native child attribution requires non-empty, non-root identity"));
  }
  return database.with_connection([&](storage::Connection& connection) {
    return attribute_locked(connection, id, run_id, session_id, provider_turn_id, present(model), started_at);
  });
}

// Reports progress of a child that is still running. The result is true when exactly one active
// row matched, even if the stored values stay the same, and false when the child is unknown or has
// ended.
Result<bool> update_native_child_turn(storage::Database& database, std::string_view run_id, std::string_view session_id,
                                      std::string_view provider_turn_id, std::optional<std::string_view> model,
                                      std::optional<std::uint64_t> provider_reported_tokens) {
  using namespace team_turns_detail;
  QZ_TRY_VOID(check_provider_tokens(provider_reported_tokens));
  const std::string sql = fmt::format(
      "UPDATE team_turn_ledger SET model = CASE WHEN ?4 IS NULL THEN model ELSE ?4 END, provider_reported_tokens = {} "
      "WHERE run_id = ?1 AND session_id = ?2 AND provider_turn_id = ?3 AND status = 'active'",
      kProviderTokens);
  QZ_TRY(std::uint64_t changed, count_update(database, "Update native child turn failed: ", sql, run_id, session_id,
                                             provider_turn_id, present(model), as_integer(provider_reported_tokens)));
  return changed == 1;
}

Result<std::optional<TeamTurnLedgerRow>> finish_native_child_turn(
    storage::Database& database, std::string_view run_id, std::string_view session_id,
    std::string_view provider_turn_id, std::string_view status, std::optional<std::string_view> model,
    std::optional<std::uint64_t> provider_reported_tokens, std::int64_t completed_at) {
  using namespace team_turns_detail;
  // Narrower than the list for root turns: 'dispatch_failed' is not accepted for a child. The test
  // comes before the connection is requested, so a bad status never reaches the database.
  if (status != "completed" && status != "failed" && status != "interrupted") {
    return fail(refusal(fmt::format("Invalid terminal native child status {}", status)));
  }
  QZ_TRY_VOID(check_provider_tokens(provider_reported_tokens));
  return database.with_connection([&](storage::Connection& connection) {
    return finish_child_locked(connection, run_id, session_id, provider_turn_id, status, present(model),
                               as_integer(provider_reported_tokens), completed_at);
  });
}

Result<bool> record_recovered_team_turn(storage::Database& database, const TeamTurnLedgerRow& turn) {
  using namespace team_turns_detail;
  // The kind and the rework flag are checked although the insert writes them as literals. A caller
  // passing an ordinary turn is refused instead of having it silently stored as a recovery.
  if (turn.status != "active" || turn.turn_kind != "recovery" || !turn.rework ||
      any_blank({turn.id, turn.run_id, turn.session_id, turn.provider_turn_id, turn.member_role, turn.task_id,
                 turn.model, turn.effort, turn.mode})) {
    return fail(refusal(
        "Recovered Team turn requires non-empty attribution, recovery kind, rework, and active status"));
  }
  if (turn.assignment_generation > kMaxSqliteInteger) {
    return fail(refusal("Recovered Team turn assignment_generation exceeds SQLite INTEGER"));
  }
  if (turn.cancellation_epoch > kMaxSqliteInteger) {
    return fail(refusal("Recovered Team turn cancellation_epoch exceeds SQLite INTEGER"));
  }
  return database.with_connection([&](storage::Connection& connection) { return recover_locked(connection, turn); });
}

// For callers without a connection. The overload below does the work and opens no transaction of
// its own, so it can also become part of one the caller has begun.
Result<std::uint64_t> reconcile_active_team_turns(storage::Database& database, std::string_view run_id,
                                                  std::int64_t now_ms) {
  return database.with_connection(
      [&](storage::Connection& connection) { return reconcile_active_team_turns(connection, run_id, now_ms); });
}

// Interrupts root and child turns of the whole run, whichever session they belong to. A turn
// started at 9000 and reconciled at 8500 gets duration 0, not -500. A second call finds no active
// rows and returns 0.
Result<std::uint64_t> reconcile_active_team_turns(storage::Connection& connection, std::string_view run_id,
                                                  std::int64_t now_ms) {
  return team_turns_detail::count_update(
      connection, "Reconcile active Team turns failed: ",
      "UPDATE team_turn_ledger SET status = 'interrupted', duration_ms = MAX(?2 - started_at, 0), completed_at = ?2 "
      "WHERE run_id = ?1 AND status = 'active'",
      run_id, now_ms);
}

// Limited to one member's session, root and child turns included. The time is passed before the
// session id because kInterruptMember numbers them ?2 and ?3.
Result<std::uint64_t> reconcile_active_team_member_turns(storage::Database& database, std::string_view run_id,
                                                         std::string_view session_id, std::int64_t now_ms) {
  return team_turns_detail::count_update(database, "Reconcile active Team member turns failed: ",
                                         team_turns_detail::kInterruptMember, run_id, now_ms, session_id);
}

// An empty list of live sessions interrupts every active turn of the run, so it must mean that
// none is live, not that the answer is unknown. Duplicates in the list have no effect, as it is
// turned into a set before the connection is taken.
Result<std::uint64_t> reconcile_team_occupancy(storage::Database& database, std::string_view run_id,
                                               const std::vector<std::string>& live_session_ids, std::int64_t now_ms) {
  const std::set<std::string, std::less<>> live(live_session_ids.begin(), live_session_ids.end());
  return database.with_connection([&](storage::Connection& connection) {
    return team_turns_detail::occupancy_locked(connection, run_id, live, now_ms);
  });
}

}  // namespace qz::team
