/*
 * Keeps the ownership of a workspace in handover_runs while work passes from session to session. A
 * writer checks its arguments, runs its SQL through a helper inside one with_connection call, and
 * then reads the row back in a separate call. Ownership forms a chain: reserving a run completes
 * the run whose target is the new source, and ending a run makes its latest completed predecessor
 * active again. Updates of the run itself are guarded by status 'active' and must change exactly
 * one row, while the updates of a predecessor may change none.
 */
#include "git/handover/store/handover_runs.hpp"

#include <fmt/format.h>

#include <array>

#include "core/white_space.hpp"
#include "git/handover/store/handover_recovery_snapshot.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::git {

namespace handover_runs_detail {

// The order is a contract with map_handover_run_row, which reads by position: run_id is column 0
// and updated_at column 11. kListActive spells out the same order with its table alias, so a new
// column has to go into all three.
constexpr std::string_view kRunColumns =
    "run_id, source_session_id, target_session_id, source_workspace_path, source_workspace_key, source_branch, "
    "target_provider, phase, status, recovery_snapshot, created_at, updated_at";

// parse_handover_phase accepts these texts. The SQL below repeats 'target_owned' and
// 'target_verified' as literals, so renaming a phase here alone would leave those conditions
// matching nothing.
constexpr std::array<std::string_view, 5> kPhases = {"pre_ack", "preparing", "uncertain", "target_owned",
                                                     "target_verified"};
// The statuses a caller may ask for in set_handover_run_state. Only 'active' keeps a run open; the
// other three end it and trigger the reactivation of a predecessor.
constexpr std::array<std::string_view, 4> kStatuses = {"completed", "cancelled", "active", "failed"};
// The SQL statements repeat this list as literals. A provider added only here could be reserved,
// but its runs would be neither superseded, reactivated nor completed by those statements.
constexpr std::array<std::string_view, 4> kProviders = {"claude_code", "codex", "opencode", "grok"};

// A new reservation from the target session of a target-owned run on the
// same workspace takes the ownership over: that run is done.
constexpr std::string_view kSupersedePredecessor = R"sql(
UPDATE handover_runs SET status = 'completed', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE status = 'active'
  AND phase IN ('target_owned', 'target_verified')
  AND target_provider IN ('claude_code', 'codex', 'opencode', 'grok')
  AND target_session_id = ?1
  AND source_workspace_key = ?2
)sql";

// Plain INSERT: the unique partial indexes refuse a second active run per
// source session and per workspace key.
constexpr std::string_view kInsertRun = R"sql(
INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path,
  source_workspace_key, source_branch, target_provider, phase, status, recovery_snapshot, created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'active', NULL, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
)sql";

// The status guard makes this change no row once the run has ended, which store_snapshot_locked
// detects from the count. The timestamp is UTC text with fixed-width fields down to milliseconds,
// so comparing it as text, as the ORDER BY clauses here do, gives time order.
constexpr std::string_view kSaveSnapshot = R"sql(
UPDATE handover_runs SET recovery_snapshot = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = ?1 AND status = 'active'
)sql";

// Repeats the conditions checked before the transaction, so a run that
// changed in between changes no row.
constexpr std::string_view kCompleteInteractive = R"sql(
UPDATE handover_runs SET status = 'completed', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = ?1 AND status = 'active'
  AND phase IN ('target_owned', 'target_verified')
  AND target_session_id IS NOT NULL
  AND target_provider IN ('claude_code', 'codex', 'opencode', 'grok')
)sql";

// Besides active runs it keeps ended ones that still matter: failed or cancelled runs with a known
// provider and a target session, failed or cancelled opencode runs even without a target, and
// completed runs that have a predecessor. For example, if run A went from S1 to S2 and run B from
// S2 to S3 under the same workspace key, a completed B is listed because A's target is B's source.
// The run_id tie-break keeps the order stable for equal creation times.
constexpr std::string_view kListActive = R"sql(
SELECT current.run_id, current.source_session_id, current.target_session_id, current.source_workspace_path,
  current.source_workspace_key, current.source_branch, current.target_provider, current.phase, current.status,
  current.recovery_snapshot, current.created_at, current.updated_at
FROM handover_runs AS current
WHERE current.status = 'active'
  OR (current.status IN ('failed', 'cancelled') AND current.target_session_id IS NOT NULL
      AND current.target_provider IN ('claude_code', 'codex', 'opencode', 'grok'))
  OR (current.status IN ('failed', 'cancelled') AND current.target_provider = 'opencode')
  OR (current.status = 'completed' AND EXISTS (
      SELECT 1 FROM handover_runs AS predecessor
      WHERE predecessor.status IN ('active', 'completed')
        AND predecessor.target_provider IN ('claude_code', 'codex', 'opencode', 'grok')
        AND predecessor.target_session_id = current.source_session_id
        AND predecessor.source_workspace_key = current.source_workspace_key
        AND predecessor.run_id != current.run_id))
ORDER BY current.created_at ASC, current.run_id ASC
)sql";

// Guarded by status 'active': exactly one changed row is the transition.
constexpr std::string_view kUpdateRun = R"sql(
UPDATE handover_runs SET target_session_id = ?2, phase = ?3, status = ?4,
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = ?1 AND status = 'active'
)sql";

// When a handover ends, the workspace goes back under the ownership it had
// before: the latest completed run that handed work into this run's source.
constexpr std::string_view kReactivatePredecessor = R"sql(
UPDATE handover_runs SET status = 'active', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE run_id = (
  SELECT run_id FROM handover_runs
  WHERE status = 'completed'
    AND target_provider IN ('claude_code', 'codex', 'opencode', 'grok')
    AND target_session_id = ?1
    AND source_workspace_key = ?2
    AND run_id != ?3
  ORDER BY updated_at DESC, created_at DESC, run_id DESC
  LIMIT 1)
)sql";

// What check_transition needs to judge a change, plus the source session and workspace key with
// which set_state_locked later looks up the predecessor.
struct GuardRow {
  std::optional<std::string> target_session_id;
  std::string status;
  std::string target_provider;
  std::string source_session_id;
  std::string source_workspace_key;
  std::string phase;
};

// Reads by position, in the column order of the SELECT in set_state_locked; the two must change
// together. The first column that cannot be read ends the mapping with its error.
Result<GuardRow, storage::SqlError> map_guard_row(const storage::Row& row) {
  GuardRow guard;
  QZ_TRY(guard.target_session_id, row.optional_text(0));
  QZ_TRY(guard.status, row.text(1));
  QZ_TRY(guard.target_provider, row.text(2));
  QZ_TRY(guard.source_session_id, row.text(3));
  QZ_TRY(guard.source_workspace_key, row.text(4));
  QZ_TRY(guard.phase, row.text(5));
  return guard;
}

// Gives refused arguments their common prefix. Refusals that depend on the stored run build their
// own sentence with the run id instead.
AppError invalid(std::string_view detail) {
  return AppError::database(fmt::format("Invalid handover run: {}", detail));
}

// The match is exact and case-sensitive: "codex" is found among the providers, "Codex" and "
// codex" are not.
template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view item : set) {
    if (item == value) return true;
  }
  return false;
}

// Runs before the lock is taken and reports the first failing field. An absent optional field is
// accepted, but a blank one is refused, so a stored NULL keeps the single meaning "not known".
// Nothing is trimmed: a provider " codex " passes the blank test and then fails as unsupported.
Result<void> check_reservation(const HandoverRunInput& input) {
  if (is_blank(input.run_id)) return fail(invalid("run_id must not be empty"));
  if (is_blank(input.source_session_id)) return fail(invalid("source_session_id must not be empty"));
  if (input.target_session_id.has_value() && is_blank(*input.target_session_id)) {
    return fail(invalid("target_session_id must not be blank when provided"));
  }
  if (is_blank(input.source_workspace_path)) return fail(invalid("source_workspace_path must not be empty"));
  if (is_blank(input.source_workspace_key)) return fail(invalid("source_workspace_key must not be empty"));
  if (input.source_branch.has_value() && is_blank(*input.source_branch)) {
    return fail(invalid("source_branch must not be blank when provided"));
  }
  if (is_blank(input.target_provider)) return fail(invalid("target_provider must not be empty"));
  if (!is_one_of(kProviders, input.target_provider)) {
    return fail(invalid(fmt::format("unsupported target_provider {}", input.target_provider)));
  }
  return parse_handover_phase(input.phase);
}

// Both statements share one transaction because the predecessor may only end if the new run takes
// its place. A failure on the way returns before the commit, so neither change is kept.
Result<void> reserve_locked(storage::Connection& connection, const HandoverRunInput& input) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin handover reservation failed: "));
  // Must come before the insert: the predecessor is still active under the same workspace key, and
  // the unique index would refuse the new run beside it. With run A from S1 to S2 active and
  // target-owned, reserving B with source S2 completes A first. The changed-row count is ignored,
  // since a first handover has no predecessor.
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(connection, kSupersedePredecessor, input.source_session_id,
                                                             input.source_workspace_key),
                            "Supersede predecessor handover failed: "));
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kInsertRun, input.run_id, input.source_session_id,
                                       input.target_session_id, input.source_workspace_path, input.source_workspace_key,
                                       input.source_branch, input.target_provider, input.phase),
      "Reserve handover run failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit handover reservation failed: "));
  return {};
}

// Identity read and guarded update under one hold of the lock, no
// transaction: the update's status guard catches a run that ended between.
Result<void> store_snapshot_locked(storage::Connection& connection, std::string_view run_id, std::string_view payload) {
  // The identity comes from the stored row and not from the caller, so the payload is compared
  // with what the run really holds.
  QZ_TRY(std::optional<HandoverSnapshotIdentity> identity,
         storage::with_context(read_handover_snapshot_identity(connection, run_id),
                               "Load handover snapshot identity failed: "));
  if (!identity.has_value()) return fail(AppError::database(fmt::format("Handover run not found: {}", run_id)));
  // Tested before the payload, so an ended run is reported as terminal even when the snapshot is
  // invalid too.
  if (identity->status != "active") {
    return fail(
        AppError::database(fmt::format("Handover run {} is already terminal ({})", run_id, identity->status)));
  }
  // Passes the stored session ids and provider, so a snapshot taken for another run or another
  // target is refused before anything is written.
  QZ_TRY_VOID(validate_handover_recovery_snapshot(payload, run_id, identity->source_session_id,
                                                  identity->target_session_id, identity->target_provider));
  QZ_TRY(std::int64_t changed,
         storage::with_context(storage::execute_sql_with_params(connection, kSaveSnapshot, run_id, payload),
                               "Save handover recovery snapshot failed: "));
  // No changed row means that the run ended or disappeared after the identity was read; the
  // snapshot was not stored.
  if (changed != 1) {
    return fail(AppError::database(
        fmt::format("Handover run {} lost active ownership while saving recovery state", run_id)));
  }
  return {};
}

// Works on a record loaded earlier and serves to give a clear refusal up front. The provider is
// not looked at here; kCompleteInteractive tests it together with these same conditions when it
// writes.
bool is_interactive_target_owned(const HandoverRunRecord& run) {
  return run.status == "active" && (run.phase == "target_owned" || run.phase == "target_verified") &&
         run.target_session_id.has_value();
}

// The record was loaded under an earlier hold of the lock and may be out of date. Only its run id,
// source session and workspace key are used, and the update tests the changeable columns again.
Result<void> complete_locked(storage::Connection& connection, const HandoverRunRecord& run) {
  QZ_TRY(storage::Transaction transaction, storage::with_context(storage::Transaction::begin(connection),
                                                                 "Begin interactive handover completion failed: "));
  QZ_TRY(std::int64_t changed,
         storage::with_context(storage::execute_sql_with_params(connection, kCompleteInteractive, run.run_id),
                               "Complete interactive handover run failed: "));
  // Returning here leaves the transaction uncommitted and skips the reactivation, so no
  // predecessor becomes active on behalf of a run that was not completed.
  if (changed != 1) {
    return fail(
        AppError::database(fmt::format("Handover run {} lost target ownership during completion", run.run_id)));
  }
  // Follows the completion because two active runs may not share a workspace key. The run's own id
  // is excluded, since it is now completed itself and would match if its source and target session
  // were the same. Finding no predecessor is normal for the first run of a chain.
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(connection, kReactivatePredecessor, run.source_session_id,
                                                             run.source_workspace_key, run.run_id),
                            "Reactivate predecessor handover failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit interactive completion failed: "));
  return {};
}

// The read-back after a committed write, under its own hold of the lock. A
// run gone by then (the start-up heal is the only deleter) is reported, but
// the write stays: the caller learns that it cannot show the result, not that
// the write failed.
Result<HandoverRunRecord> reload_written_run(storage::Database& database, std::string_view run_id,
                                             std::string_view missing_sentence) {
  // Takes the lock anew, so the writers call this only after their own with_connection call has
  // returned. An error from the load is passed on with its "Load handover run failed: " text
  // although the write is already committed.
  QZ_TRY(std::optional<HandoverRunRecord> run, load_handover_run(database, run_id));
  if (!run.has_value()) return fail(AppError::database(std::string(missing_sentence)));
  return std::move(*run);
}

// Covers what can be judged from the arguments alone, so a malformed request never waits for the
// lock. Rules that compare the request with the stored run are in check_transition.
Result<void> check_state_request(std::string_view run_id, std::optional<std::string_view> target_session_id,
                                 std::string_view phase, std::string_view status) {
  if (is_blank(run_id)) return fail(invalid("run_id must not be empty"));
  if (target_session_id.has_value() && is_blank(*target_session_id)) {
    return fail(invalid("target_session_id must not be blank when provided"));
  }
  QZ_TRY_VOID(parse_handover_phase(phase));
  if (!is_one_of(kStatuses, status)) return fail(invalid(fmt::format("unsupported status {}", status)));
  return {};
}

// The guard chain: every refusal leaves the run untouched.
Result<std::optional<std::string>> check_transition(std::string_view run_id, const GuardRow& stored,
                                                    std::optional<std::string_view> target_session_id,
                                                    std::string_view phase, std::string_view status) {
  // An ended run cannot be moved again through this path, not even back to 'active'. Only
  // kReactivatePredecessor reopens a completed run.
  if (stored.status != "active") {
    return fail(AppError::database(fmt::format("Handover run {} is already terminal ({})", run_id, stored.status)));
  }
  if (status == "completed" && stored.target_provider != "opencode") {
    // Interactive targets complete through the completion method, which
    // demands a target-owned or target-verified phase.
    return fail(AppError::database(
        fmt::format("Interactive {} handover ownership cannot be released as completed; keep it active/target_owned",
                    stored.target_provider)));
  }
  // Merges the stored and the requested target, because kUpdateRun overwrites the column each time
  // and an unmerged absent value would erase it. Stored S2 with no request stays S2, nothing
  // stored with a request for S2 becomes S2, and stored S2 with a request for S3 is refused: a
  // target is set once.
  std::optional<std::string> target = stored.target_session_id;
  if (target_session_id.has_value()) {
    if (target.has_value() && *target != *target_session_id) {
      return fail(AppError::database(fmt::format("Handover run {} already owns a different target session", run_id)));
    }
    target = std::string(*target_session_id);
  }
  // Verification is a single step from 'target_owned' to 'target_verified' on a run that stays
  // active and has a target, either stored or given in this same request. Asking for
  // 'target_verified' again on a verified run is refused as well, because the stored phase is then
  // no longer 'target_owned'.
  if (phase == "target_verified" && (status != "active" || stored.phase != "target_owned" || !target.has_value())) {
    return fail(
        AppError::database(fmt::format("Handover run {} can verify only an active target-owned identity", run_id)));
  }
  // Together with the test above, this means a verified run accepts no further change that keeps
  // it active. It can still end here, for example as 'failed' with phase 'target_owned', since
  // this test looks only at requests for status 'active'.
  if (stored.phase == "target_verified" && status == "active" && phase != "target_verified") {
    return fail(AppError::database(fmt::format("Handover run {} cannot downgrade verified ownership", run_id)));
  }
  return target;
}

// Reads the row, lets check_transition decide and supply the merged target, then writes the run
// and its predecessor in one transaction. Refusals from the guards happen before the transaction
// begins.
Result<void> set_state_locked(storage::Connection& connection, std::string_view run_id,
                              std::optional<std::string_view> target_session_id, std::string_view phase,
                              std::string_view status) {
  // The column order must match the indexes in map_guard_row. The source session and workspace key
  // are fetched now because the reactivation needs them after the update.
  QZ_TRY(std::optional<GuardRow> stored,
         storage::with_context(
             storage::query_optional_row(connection,
                                         "SELECT target_session_id, status, target_provider, source_session_id, "
                                         "source_workspace_key, phase FROM handover_runs WHERE run_id = ?1",
                                         map_guard_row, run_id),
             "Load handover run failed: "));
  if (!stored.has_value()) return fail(AppError::database(fmt::format("Handover run not found: {}", run_id)));
  QZ_TRY(std::optional<std::string> target, check_transition(run_id, *stored, target_session_id, phase, status));

  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin handover update failed: "));
  QZ_TRY(std::int64_t changed,
         storage::with_context(storage::execute_sql_with_params(connection, kUpdateRun, run_id, target, phase, status),
                               "Update handover run failed: "));
  // The guards ran before the transaction, so the update tests the status once more. A run that
  // ended in between changes no row, and the early return leaves nothing committed.
  if (changed != 1) {
    return fail(AppError::database(fmt::format("Handover run {} lost active ownership during update", run_id)));
  }
  // A change of phase alone keeps the ownership where it is. 'completed', 'failed' and 'cancelled'
  // all give the workspace back, and the run has to leave 'active' first so that the unique index
  // admits the predecessor again.
  if (status != "active") {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, kReactivatePredecessor, stored->source_session_id,
                                         stored->source_workspace_key, run_id),
        "Reactivate predecessor handover failed: "));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit handover update failed: "));
  return {};
}

}  // namespace handover_runs_detail

// Shared by load_handover_run and list_active_handover_runs, whose SELECT lists must therefore
// keep the same order. The target session, the branch and the snapshot go through optional_text
// because they can be NULL; a new run, for one, is inserted without a snapshot.
Result<HandoverRunRecord, storage::SqlError> map_handover_run_row(const storage::Row& row) {
  HandoverRunRecord run;
  QZ_TRY(run.run_id, row.text(0));
  QZ_TRY(run.source_session_id, row.text(1));
  QZ_TRY(run.target_session_id, row.optional_text(2));
  QZ_TRY(run.source_workspace_path, row.text(3));
  QZ_TRY(run.source_workspace_key, row.text(4));
  QZ_TRY(run.source_branch, row.optional_text(5));
  QZ_TRY(run.target_provider, row.text(6));
  QZ_TRY(run.phase, row.text(7));
  QZ_TRY(run.status, row.text(8));
  QZ_TRY(run.recovery_snapshot, row.optional_text(9));
  QZ_TRY(run.created_at, row.text(10));
  QZ_TRY(run.updated_at, row.text(11));
  return run;
}

// Only checks: there is no phase enum, and callers go on using the text they passed in.
Result<void> parse_handover_phase(std::string_view phase) {
  if (!handover_runs_detail::is_one_of(handover_runs_detail::kPhases, phase)) {
    return fail(handover_runs_detail::invalid(fmt::format("unsupported phase {}", phase)));
  }
  return {};
}

// An unknown id is a success with an empty optional, so each caller words its own "not found"
// error. Only the constant column list is formatted into the SQL; the id is bound as ?1.
Result<std::optional<HandoverRunRecord>> load_handover_run(storage::Database& database, std::string_view run_id) {
  if (is_blank(run_id)) return fail(handover_runs_detail::invalid("run_id must not be empty"));
  const std::string sql =
      fmt::format("SELECT {} FROM handover_runs WHERE run_id = ?1", handover_runs_detail::kRunColumns);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::query_optional_row(connection, sql, map_handover_run_row, run_id),
                                 "Load handover run failed: ");
  });
}

// The three stages are ordered so that invalid input never reaches the database and the read-back
// sees the committed row. An error from the read-back does not undo the reservation, so repeating
// the call with the same run id would meet a duplicate.
Result<HandoverRunRecord> insert_handover_run(storage::Database& database, const HandoverRunInput& input) {
  QZ_TRY_VOID(handover_runs_detail::check_reservation(input));
  QZ_TRY_VOID(database.with_connection(
      [&](storage::Connection& connection) { return handover_runs_detail::reserve_locked(connection, input); }));
  return handover_runs_detail::reload_written_run(database, input.run_id,
                                                  "Reserved handover run could not be loaded afterwards");
}

// The payload itself is checked inside the lock, because the check needs the stored identity of
// the run.
Result<HandoverRunRecord> store_handover_recovery_snapshot(storage::Database& database, std::string_view run_id,
                                                           std::string_view payload) {
  if (is_blank(run_id)) return fail(handover_runs_detail::invalid("run_id must not be empty"));
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) {
    return handover_runs_detail::store_snapshot_locked(connection, run_id, payload);
  }));
  return handover_runs_detail::reload_written_run(database, run_id,
                                                  "Saved handover recovery snapshot could not be loaded");
}

// Loads and tests the run under one hold of the lock and writes under a second. A change in
// between is caught by the conditions in kCompleteInteractive and reported as lost target
// ownership.
Result<HandoverRunRecord> complete_handover_run(storage::Database& database, std::string_view run_id) {
  QZ_TRY(std::optional<HandoverRunRecord> run, load_handover_run(database, run_id));
  if (!run.has_value()) return fail(AppError::database(fmt::format("Handover run not found: {}", run_id)));
  if (!handover_runs_detail::is_interactive_target_owned(*run)) {
    return fail(
        AppError::database(fmt::format("Handover run {} is not an active interactive target-owned run", run_id)));
  }
  QZ_TRY_VOID(database.with_connection(
      [&](storage::Connection& connection) { return handover_runs_detail::complete_locked(connection, *run); }));
  return handover_runs_detail::reload_written_run(database, run_id,
                                                  "Completed interactive handover run could not be loaded afterwards");
}

// Answers for the moment of the call only: the lock is released before the result is returned, and
// a run can be reserved right afterwards.
Result<void> ensure_handover_source_restorable(storage::Database& database, std::string_view source_session_id) {
  if (is_blank(source_session_id)) return fail(handover_runs_detail::invalid("source_session_id must not be empty"));
  // Counts active runs in which the session is the source. Runs in which it is the target, and
  // runs that have ended, do not block the restore.
  QZ_TRY(std::int64_t active, database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(count_active_handover_runs_for_source(connection, source_session_id),
                                 "Check handover source ownership failed: ");
  }));
  if (active > 0) {
    return fail(AppError::database("The source cannot be restored while durable handover ownership is active"));
  }
  return {};
}

// With status 'active' this moves the phase or records the target; with another status it ends the
// run. Non-opencode runs cannot be completed here and go through complete_handover_run.
Result<HandoverRunRecord> set_handover_run_state(storage::Database& database, std::string_view run_id,
                                                 std::optional<std::string_view> target_session_id,
                                                 std::string_view phase, std::string_view status) {
  QZ_TRY_VOID(handover_runs_detail::check_state_request(run_id, target_session_id, phase, status));
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) {
    return handover_runs_detail::set_state_locked(connection, run_id, target_session_id, phase, status);
  }));
  return handover_runs_detail::reload_written_run(database, run_id,
                                                  "Updated handover run could not be loaded afterwards");
}

// Returns rows of every status, because kListActive also selects ended runs; callers have to look
// at the status of each record.
Result<std::vector<HandoverRunRecord>> list_active_handover_runs(storage::Database& database) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, handover_runs_detail::kListActive,
        storage::ListSentences{"Prepare active handover query failed: ", "Query active handovers failed: ",
                               "Read active handover row failed: "},
        map_handover_run_row);
  });
}

// Takes the caller's connection and no lock of its own, so store_snapshot_locked can read and
// update under one hold. It leaves the error as a SqlError for the caller to add context.
Result<std::optional<HandoverSnapshotIdentity>, storage::SqlError> read_handover_snapshot_identity(
    storage::Connection& connection, std::string_view run_id) {
  // Leaves out recovery_snapshot, which may be as large as 524288 bytes and is not needed to check
  // a new one. The lambda's indexes follow this column list.
  return storage::query_optional_row(
      connection,
      "SELECT source_session_id, target_session_id, target_provider, status FROM handover_runs WHERE run_id = ?1",
      [](const storage::Row& row) -> Result<HandoverSnapshotIdentity, storage::SqlError> {
        HandoverSnapshotIdentity identity;
        QZ_TRY(identity.source_session_id, row.text(0));
        QZ_TRY(identity.target_session_id, row.optional_text(1));
        QZ_TRY(identity.target_provider, row.text(2));
        QZ_TRY(identity.status, row.text(3));
        return identity;
      },
      run_id);
}

Result<std::int64_t, storage::SqlError> count_active_handover_runs_for_source(storage::Connection& connection,
                                                                              std::string_view source_session_id) {
  // COUNT(*) yields one row even when nothing matches, so a session without active runs gives 0
  // and not a missing row.
  return storage::query_one_value(
      connection, "SELECT COUNT(*) FROM handover_runs WHERE source_session_id = ?1 AND status = 'active'",
      &storage::Row::int64, source_session_id);
}

// Reservation and predecessor lookup compare keys as plain text, so two spellings of one folder
// have to be reduced to the same key first.
std::string workspace_path_key(std::string_view path) {
  auto canonical = storage::canonicalize_display_path(path);
  if (canonical.has_value()) return std::move(canonical).value();
  // Reached when the path cannot be resolved, for instance because the folder is gone; that error
  // is dropped on purpose of the fallback. "/work/repo//" becomes "/work/repo", while "." segments
  // and links stay as written.
  std::string key(path);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace qz::git
