/*
 * Closes a member's active root turn in the ledger and hands back the stored row. Control runs
 * from finish_team_turn, which validates the input and obtains the connection, into finish_locked,
 * which looks up the active row, updates it, reads it back and commits in one transaction. The
 * lookup has to come first, because the update and the read-back both go by the row id it yields.
 * read_team_turn works on a connection the caller already holds, so other ledger code can use it
 * inside its own transaction.
 */
#include "team/store/team_turn_store.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "core/app_error.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"
#include "team/store/team_turns.hpp"

namespace qz::team {

namespace team_turn_store_detail {

constexpr std::array<std::string_view, 4> kTerminalTurnStatuses = {"completed", "interrupted", "failed",
                                                                  "dispatch_failed"};

// SQLite integers are signed 64-bit, so a count of 9223372036854775807 still fits and
// 9223372036854775808 is refused.
constexpr auto kMaxSqliteInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Relies on check_finish having bounded the value: 2^63 would turn into a negative number in this
// cast. An absent count stays absent and is bound as NULL.
std::optional<std::int64_t> to_sqlite_integer(const std::optional<std::uint64_t>& value) {
  if (!value.has_value()) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Tests the status first, then the counts in the order of the table below, so the error names the
// first count that is too large. Absent counts pass.
Result<void> check_finish(const TeamTurnFinish& finish) {
  bool terminal = false;
  for (std::string_view status : kTerminalTurnStatuses) terminal = terminal || finish.status == status;
  if (!terminal) return fail(AppError::database(fmt::format("Invalid terminal Team turn status {}", finish.status)));
  const std::array<std::pair<std::string_view, const std::optional<std::uint64_t>*>, 5> counts = {{
      {"input_tokens", &finish.input_tokens},
      {"output_tokens", &finish.output_tokens},
      {"reasoning_tokens", &finish.reasoning_tokens},
      {"cached_input_tokens", &finish.cached_input_tokens},
      {"duration_ms", &finish.duration_ms},
  }};
  for (const auto& [column, value] : counts) {
    if (value->has_value() && **value > kMaxSqliteInteger) {
      return fail(AppError::database(fmt::format("Team turn {} exceeds SQLite INTEGER", column)));
    }
  }
  return {};
}

// map_team_turn_ledger_row reads these columns by position, so their order here must stay in step
// with its indexes 0 to 21.
constexpr std::string_view kSelectTurn = R"sql(
SELECT id, run_id, session_id, provider_turn_id, member_role, task_id, assignment_generation, turn_kind, model,
       effort, mode, rework, status, input_tokens, output_tokens, reasoning_tokens, cached_input_tokens,
       provider_reported_tokens, duration_ms, cancellation_epoch, started_at, completed_at
FROM team_turn_ledger WHERE id = ?1
)sql";

// Guarded by status 'active': a turn is finished at most once.
constexpr std::string_view kFinishTurn = R"sql(
UPDATE team_turn_ledger SET status = ?2, input_tokens = ?3, output_tokens = ?4, reasoning_tokens = ?5,
  cached_input_tokens = ?6, duration_ms = COALESCE(?7, MAX(?8 - started_at, 0)), completed_at = ?8
WHERE id = ?1 AND status = 'active'
)sql";

constexpr std::string_view kFindActiveRootTurn =
    "SELECT id FROM team_turn_ledger WHERE run_id = ?1 AND session_id = ?2 AND provider_turn_id = 'root' AND status "
    "= 'active'";

// Every model turn of a team run ends here, so its statements are cached.
Result<std::optional<TeamTurnRecord>> finish_locked(storage::Connection& connection, const TeamTurnFinish& finish) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team turn finish failed: "));
  std::optional<std::string> id;
  {
    // The braces end the statement handle's life before either commit below; the id is declared
    // outside them because the update still needs it.
    QZ_TRY(storage::CachedStatement find,
           storage::with_context(connection.prepare_cached(kFindActiveRootTurn), "Find active Team turn failed: "));
    QZ_TRY(id, storage::with_context(
                   storage::query_optional_row(
                       *find, [](const storage::Row& row) { return row.text(0); }, finish.run_id, finish.session_id),
                   "Find active Team turn failed: "));
  }
  // No active root turn is a normal outcome, not an error: the transaction is committed without a
  // write and the caller gets nullopt.
  if (!id.has_value()) {
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit empty Team turn finish failed: "));
    return std::optional<TeamTurnRecord>{};
  }
  {
    QZ_TRY(storage::CachedStatement update,
           storage::with_context(connection.prepare_cached(kFinishTurn), "Finish Team turn failed: "));
    QZ_TRY_VOID(storage::with_context(
        storage::execute_with_params(
            *update, *id, finish.status, to_sqlite_integer(finish.input_tokens),
            to_sqlite_integer(finish.output_tokens), to_sqlite_integer(finish.reasoning_tokens),
            to_sqlite_integer(finish.cached_input_tokens), to_sqlite_integer(finish.duration_ms), finish.completed_at),
        "Finish Team turn failed: "));
  }
  // Read after the update and before the commit, so the returned duration is the one SQL computed.
  // With no duration given, a turn started at 5000 and completed at 7500 comes back with 2500.
  QZ_TRY(TeamTurnRecord record, read_team_turn(connection, *id));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team turn finish failed: "));
  return std::optional<TeamTurnRecord>(std::move(record));
}

}  // namespace team_turn_store_detail

Result<TeamTurnRecord> read_team_turn(storage::Connection& connection, std::string_view id) {
  QZ_TRY(
      storage::CachedStatement select,
      storage::with_context(connection.prepare_cached(team_turn_store_detail::kSelectTurn), "Read Team turn failed: "));
  return storage::with_context(storage::query_one_row(*select, map_team_turn_ledger_row, id),
                               "Read Team turn failed: ");
}

Result<std::optional<TeamTurnRecord>> finish_team_turn(storage::Database& database, const TeamTurnFinish& finish) {
  // Checked before the lock is taken: a refused finish costs no lock.
  QZ_TRY_VOID(team_turn_store_detail::check_finish(finish));
  return database.with_connection(
      [&](storage::Connection& connection) { return team_turn_store_detail::finish_locked(connection, finish); });
}

}  // namespace qz::team
