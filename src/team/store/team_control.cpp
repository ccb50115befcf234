/*
 * Changes a Team run's control row and write leases through statements whose WHERE clauses carry
 * the expected state, and reads the affected row count to learn whether the change took place.
 * Public functions either borrow a connection from the Database or join the transaction of a
 * caller who passes a Connection. The base generation ties the two tables together: it advances
 * while admission is open, and a new lease is inserted when the caller's generation equals it.
 * Helpers that must change several rows as one begin and commit their own transaction, and an
 * error return before the commit leaves those changes unapplied.
 */
#include "team/store/team_control.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::team {

namespace team_control_detail {

// Refusals carry the database error kind, so a caller sees a broken rule and a failed statement as
// the same kind of error and can tell them apart by the text.
AppError refusal(std::string text) { return AppError::database(std::move(text)); }

// Creates the control row of an existing run; inserts nothing for a missing run.
constexpr std::string_view kInsertMissingControl =
    "INSERT OR IGNORE INTO team_run_control (run_id, created_at, updated_at) "
    "SELECT id, ?2, ?2 FROM team_runs WHERE id = ?1";

// Works in two steps because a count of 0 from the insert has two meanings: the control row was
// already there, or the run has no row to select from. The follow-up read separates them, and only
// the second is an error.
Result<void> ensure_locked(storage::Connection& connection, std::string_view run_id, std::int64_t now_ms) {
  QZ_TRY(std::int64_t inserted,
         storage::with_context(storage::execute_sql_with_params(connection, kInsertMissingControl, run_id, now_ms),
                               "Ensure Team run control failed: "));
  if (inserted == 1) return {};
  QZ_TRY(bool exists,
         storage::with_context(team_run_control_exists(connection, run_id), "Verify Team run control failed: "));
  if (!exists) return fail(refusal(fmt::format("Team run {} does not exist", run_id)));
  return {};
}

// The base advance inside the caller's transaction.
Result<std::uint64_t> advance_in_transaction(storage::Connection& connection, std::string_view run_id,
                                             std::string_view head, std::string_view dirty_paths, std::int64_t now_ms) {
  // The inserted count is ignored here. For a missing run nothing is inserted, the UPDATE below
  // then matches no row, and the caller gets the refusal about admission rather than one about a
  // missing run.
  QZ_TRY_VOID(storage::with_context(storage::execute_sql_with_params(connection, kInsertMissingControl, run_id, now_ms),
                                    "Ensure Team admission row failed: "));
  // The increment is done in SQL, so it builds on the stored value and not on one the caller read
  // earlier. Setting base_state back to 'valid' is also how a base marked invalid becomes usable
  // again, now under a new generation.
  QZ_TRY(std::int64_t advanced,
         storage::with_context(storage::execute_sql_with_params(
                                   connection,
                                   "UPDATE team_run_control SET base_generation = base_generation + 1, base_head = ?2, "
                                   "base_dirty_paths_json = ?3, base_state = 'valid', updated_at = ?4 "
                                   "WHERE run_id = ?1 AND admission_state = 'open'",
                                   run_id, head, dirty_paths, now_ms),
                               "Advance Team base failed: "));
  // A count of 0 means admission is 'closing' or 'closed', or there is no control row. Failing
  // here makes the callers return before their commit, so their other writes are dropped too.
  if (advanced != 1) {
    return fail(refusal(fmt::format("Team run {} cannot advance its base while admission is not open", run_id)));
  }
  // Read inside the same transaction as the increment, so the number returned is the one this call
  // produced: a stored 4 becomes 5, and 5 is returned.
  QZ_TRY(std::optional<std::uint64_t> generation,
         storage::with_context(read_team_base_generation(connection, run_id), "Read Team base generation failed: "));
  if (!generation.has_value()) return fail(storage::no_rows_error("Read Team base generation failed: "));
  return *generation;
}

Result<std::uint64_t> advance_locked(storage::Connection& connection, std::string_view run_id, std::string_view head,
                                     std::string_view dirty_paths, std::int64_t now_ms) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team base advance failed: "));
  QZ_TRY(std::uint64_t generation, advance_in_transaction(connection, run_id, head, dirty_paths, now_ms));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team base advance failed: "));
  return generation;
}

// Begins no transaction of its own: the caller has to hold one, or the close and the pause could
// land apart. A fence that is not open is no error, and the stored row comes back as it stands.
Result<TeamRunControlRow> close_in_transaction(storage::Connection& connection, std::string_view run_id,
                                               std::string_view active_turns, std::int64_t now_ms, bool pause_run) {
  QZ_TRY_VOID(storage::with_context(storage::execute_sql_with_params(connection, kInsertMissingControl, run_id, now_ms),
                                    "Ensure Team admission row failed: "));
  // The 'open' guard lets one close win. With epoch 2, the first close stores 3 and its active
  // turns; a second close matches no row, so the epoch stays 3 and the first caller's turns are
  // kept.
  QZ_TRY(std::int64_t closed,
         storage::with_context(storage::execute_sql_with_params(
                                   connection,
                                   "UPDATE team_run_control SET admission_state = 'closing', cancellation_epoch = "
                                   "cancellation_epoch + 1, active_turns_json = ?2, updated_at = ?3 "
                                   "WHERE run_id = ?1 AND admission_state = 'open'",
                                   run_id, active_turns, now_ms),
                               "Close Team admission failed: "));
  // The pause depends on this call having closed the fence. Without the count check, a late budget
  // pause could put 'quota_paused' on a run whose admission was already closed for another reason,
  // such as its completion.
  if (pause_run && closed == 1) {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection, "UPDATE team_runs SET status = 'quota_paused', completed_at = NULL WHERE id = ?1", run_id),
        "Pause Team run with budget fence failed: "));
  }
  // The row is read back after the update, so the caller sees the stored state whether or not this
  // call closed the fence.
  QZ_TRY(std::optional<TeamRunControlRow> row,
         storage::with_context(read_team_run_control_row(connection, run_id), "Read closed admission failed: "));
  // The insert above creates a row for an existing run, so reaching this refusal means that
  // team_runs has no such run.
  if (!row.has_value()) return fail(refusal(fmt::format("Team run {} has no admission row", run_id)));
  return std::move(*row);
}

// Wraps the close in a transaction of its own. Use it where none is open; a caller with writes
// that must land together with the close goes through close_in_transaction instead.
Result<TeamRunControlRow> close_locked(storage::Connection& connection, std::string_view run_id,
                                       std::string_view active_turns, std::int64_t now_ms, bool pause_run) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team admission close failed: "));
  QZ_TRY(TeamRunControlRow row, close_in_transaction(connection, run_id, active_turns, now_ms, pause_run));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team admission close failed: "));
  return row;
}

// Reverses a budget pause by changing the control row and the run's status in one transaction, so
// admission is not left open on a run still marked 'quota_paused'. The cancellation epoch is not
// set back: a run closed at epoch 3 reopens with 3, and its next close stores 4.
Result<void> reopen_locked(storage::Connection& connection, std::string_view run_id, std::int64_t now_ms) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team admission reopen failed: "));
  // Both conditions sit in one statement, so the fence and the run's status are judged at the same
  // moment. A 'closed' fence does not match and cannot be reopened here, and the stored active
  // turns are emptied for the next close to fill.
  QZ_TRY(std::int64_t reopened,
         storage::with_context(storage::execute_sql_with_params(
                                   connection,
                                   "UPDATE team_run_control SET admission_state = 'open', active_turns_json = '[]', "
                                   "updated_at = ?2 WHERE run_id = ?1 AND admission_state = 'closing' AND EXISTS "
                                   "(SELECT 1 FROM team_runs WHERE id = ?1 AND status = 'quota_paused')",
                                   run_id, now_ms),
                               "Reopen Team admission failed: "));
  if (reopened != 1) {
    // Reads the actual pair for the message, still inside the transaction, so the text shows the
    // state that caused the refusal. For a missing row it renders as None.
    QZ_TRY(auto found, storage::with_context(read_team_admission_and_status(connection, run_id),
                                             "Inspect refused Team admission reopen failed: "));
    return fail(refusal(fmt::format(
        "Team run {} admission cannot reopen from {}; only a quota-paused closing fence may reopen", run_id,
        render_admission_found(found))));
  }
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection, "UPDATE team_runs SET status = 'running', completed_at = NULL WHERE id = ?1", run_id),
      "Resume Team run with admission fence failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team admission reopen failed: "));
  return {};
}

// Tries to insert the lease first and reads the stored one when nothing was inserted. The result
// false is a normal refusal to write; an error means that a statement failed.
Result<bool> validate_locked(storage::Connection& connection, std::string_view run_id, std::string_view session_id,
                             std::int64_t assignment_generation, std::int64_t base_generation, std::int64_t now_ms) {
  // The SELECT yields a row when admission is open and the base is valid at exactly ?4, so the
  // check and the insert are one statement and the base cannot move between them. OR IGNORE keeps
  // an existing lease of this run, session and assignment untouched, including an invalid one.
  QZ_TRY(
      std::int64_t inserted,
      storage::with_context(storage::execute_sql_with_params(
                                connection,
                                "INSERT OR IGNORE INTO team_write_leases (run_id, session_id, assignment_generation, "
                                "base_generation, state, validated_at) SELECT run_id, ?2, ?3, ?4, 'validated', ?5 "
                                "FROM team_run_control WHERE run_id = ?1 AND admission_state = 'open' AND base_state = "
                                "'valid' AND base_generation = ?4",
                                run_id, session_id, assignment_generation, base_generation, now_ms),
                            "Validate Team write lease failed: "));
  if (inserted == 1) return true;
  // An insert count of 0 means either that a lease already exists or that the fence or base did
  // not allow one. With no stored lease the second case holds, and the answer is false.
  QZ_TRY(auto lease,
         storage::with_context(read_team_write_lease_state(connection, run_id, session_id,
                                                           static_cast<std::uint64_t>(assignment_generation)),
                               "Verify Team write lease failed: "));
  // A lease stored for assignment 2 at base 5 answers true when asked again with base 5, even
  // after admission has closed. Asked with base 6 it answers false, because the stored base is
  // still 5. A lease marked 'invalid' also answers false.
  return lease.has_value() && lease->first == static_cast<std::uint64_t>(base_generation) &&
         lease->second == "validated";
}

// Marks both sides in one transaction: the base, so that no new lease is inserted at this
// generation, and the lease, so that this assignment's stored proof stops counting.
Result<void> invalidate_locked(storage::Connection& connection, std::string_view run_id, std::string_view session_id,
                               std::int64_t assignment_generation, std::int64_t base_generation,
                               std::string_view reason, std::int64_t now_ms) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team base invalidation failed: "));
  // The generation guard protects a newer base. If the failure concerns base 5 and the stored base
  // is already 6, no row matches, base 6 stays valid, and the zero count is deliberately not an
  // error.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection,
                                       "UPDATE team_run_control SET base_state = 'invalid', updated_at = ?2 "
                                       "WHERE run_id = ?1 AND base_generation = ?3",
                                       run_id, now_ms, base_generation),
      "Invalidate Team base failed: "));
  // The upsert covers an assignment that had no lease yet as well as one already validated. On
  // conflict the stored base_generation and validated_at stay, and only the state, reason and time
  // of invalidation are replaced.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO team_write_leases (run_id, session_id, assignment_generation, "
          "base_generation, state, reason, invalidated_at) VALUES (?1, ?2, ?3, ?4, 'invalid', ?5, ?6) "
          "ON CONFLICT (run_id, session_id, assignment_generation) DO UPDATE SET state = 'invalid', "
          "reason = excluded.reason, invalidated_at = excluded.invalidated_at",
          run_id, session_id, assignment_generation, base_generation, reason, now_ms),
      "Record invalid Team lease failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team base invalidation failed: "));
  return {};
}

// Unsigned generations above SQLite's INTEGER range fail as their bind would.
Result<std::pair<std::int64_t, std::int64_t>> sql_generations(std::uint64_t assignment_generation,
                                                              std::uint64_t base_generation, std::string_view lead) {
  // The largest value that fits is 9223372036854775807; anything greater returns the error under
  // the caller's lead text instead of wrapping to a negative number.
  QZ_TRY(std::int64_t assignment, storage::with_context(storage::to_sql_integer(assignment_generation), lead));
  QZ_TRY(std::int64_t base, storage::with_context(storage::to_sql_integer(base_generation), lead));
  return std::pair{assignment, base};
}

}  // namespace team_control_detail

std::string render_admission_found(const std::optional<std::pair<std::string, std::string>>& found) {
  if (!found.has_value()) return "None";
  return fmt::format("Some((\"{}\", \"{}\"))", found->first, found->second);
}

Result<std::optional<TeamRunControlRow>> get_team_run_control(storage::Connection& connection,
                                                              std::string_view run_id) {
  // An absent control row is a successful empty result, not an error, so callers have to test the
  // optional before reading it.
  return storage::with_context(read_team_run_control_row(connection, run_id), "Read Team run control failed: ");
}

Result<std::optional<TeamRunControlRow>> get_team_run_control(storage::Database& database, std::string_view run_id) {
  return database.with_connection(
      [&](storage::Connection& connection) { return get_team_run_control(connection, run_id); });
}

// This overload starts no transaction, so the new row is kept or dropped with whatever transaction
// the caller has open on the connection.
Result<void> ensure_team_run_control(storage::Connection& connection, std::string_view run_id, std::int64_t now_ms) {
  return team_control_detail::ensure_locked(connection, run_id, now_ms);
}

Result<void> ensure_team_run_control(storage::Database& database, std::string_view run_id, std::int64_t now_ms) {
  return database.with_connection(
      [&](storage::Connection& connection) { return ensure_team_run_control(connection, run_id, now_ms); });
}

Result<std::uint64_t> advance_team_base(storage::Database& database, std::string_view run_id,
                                        std::string_view base_head, std::string_view base_dirty_paths_json,
                                        std::int64_t now_ms) {
  return database.with_connection([&](storage::Connection& connection) {
    return team_control_detail::advance_locked(connection, run_id, base_head, base_dirty_paths_json, now_ms);
  });
}

Result<std::uint64_t> advance_team_checkpoint(storage::Database& database, std::string_view run_id,
                                              std::string_view config_json, std::string_view checkpoint_sha,
                                              std::int64_t now_ms) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::uint64_t> {
    // Immediate mode takes SQLite's write lock at the begin, so a competing writer shows up here,
    // before any statement of the checkpoint has run.
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin Team checkpoint failed: "));
    QZ_TRY(std::int64_t updated,
           storage::with_context(
               storage::execute_sql_with_params(connection, "UPDATE team_runs SET config_json = ?2 WHERE id = ?1",
                                                run_id, config_json),
               "Update team_run config failed: "));
    // An UPDATE counts matched rows even when the new text equals the old, so a count other than 1
    // means the run is missing, not that its settings were unchanged.
    if (updated != 1) return fail(team_control_detail::refusal(fmt::format("Team run {} does not exist", run_id)));
    // If admission is not open this returns the refusal, and the settings written just above are
    // dropped with the uncommitted transaction. The "[]" stores an empty list of dirty paths for
    // the new base.
    QZ_TRY(std::uint64_t generation,
           team_control_detail::advance_in_transaction(connection, run_id, checkpoint_sha, "[]", now_ms));
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team checkpoint failed: "));
    return generation;
  });
}

Result<TeamRunControlRow> close_team_admission(storage::Database& database, std::string_view run_id,
                                               std::string_view active_turns_json, std::int64_t now_ms,
                                               bool pause_run) {
  return database.with_connection([&](storage::Connection& connection) {
    return team_control_detail::close_locked(connection, run_id, active_turns_json, now_ms, pause_run);
  });
}

Result<TeamRunControlRow> close_team_admission_in_transaction(storage::Connection& connection, std::string_view run_id,
                                                              std::string_view active_turns_json, std::int64_t now_ms,
                                                              bool pause_run) {
  // Passes straight through without a begin or commit; the caller's commit decides whether the
  // close is kept.
  return team_control_detail::close_in_transaction(connection, run_id, active_turns_json, now_ms, pause_run);
}

Result<void> reopen_team_admission(storage::Database& database, std::string_view run_id, std::int64_t now_ms) {
  return database.with_connection(
      [&](storage::Connection& connection) { return team_control_detail::reopen_locked(connection, run_id, now_ms); });
}

Result<void> finish_team_admission_close(storage::Connection& connection, std::string_view run_id,
                                         std::int64_t now_ms) {
  // The affected count is not checked, so repeating the call is harmless: a 'closed' row stays as
  // it is, and so does an 'open' one, which has to be closed first to reach 'closing'.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection,
                                       "UPDATE team_run_control SET admission_state = 'closed', "
                                       "updated_at = ?2 WHERE run_id = ?1 AND admission_state = 'closing'",
                                       run_id, now_ms),
      "Finish Team admission close failed: "));
  return {};
}

Result<void> finish_team_admission_close(storage::Database& database, std::string_view run_id, std::int64_t now_ms) {
  return database.with_connection(
      [&](storage::Connection& connection) { return finish_team_admission_close(connection, run_id, now_ms); });
}

Result<std::optional<TeamWriteLeaseRow>> get_team_write_lease(storage::Database& database, std::string_view run_id,
                                                              std::string_view session_id,
                                                              std::uint64_t assignment_generation) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(read_team_write_lease(connection, run_id, session_id, assignment_generation),
                                 "Read Team write lease failed: ");
  });
}

Result<bool> validate_team_write_lease(storage::Database& database, std::string_view run_id,
                                       std::string_view session_id, std::uint64_t assignment_generation,
                                       std::uint64_t base_generation, std::int64_t now_ms) {
  // The conversion comes before the connection is borrowed, so a generation out of range fails
  // without running a statement.
  QZ_TRY(auto generations, team_control_detail::sql_generations(assignment_generation, base_generation,
                                                                "Validate Team write lease failed: "));
  return database.with_connection([&](storage::Connection& connection) {
    return team_control_detail::validate_locked(connection, run_id, session_id, generations.first, generations.second,
                                                now_ms);
  });
}

Result<void> invalidate_team_base(storage::Database& database, std::string_view run_id, std::string_view session_id,
                                  std::uint64_t assignment_generation, std::uint64_t base_generation,
                                  std::string_view reason, std::int64_t now_ms) {
  // Both numbers are converted before the transaction begins, so a bad one leaves the base and the
  // lease as they were.
  QZ_TRY(auto generations, team_control_detail::sql_generations(assignment_generation, base_generation,
                                                                "Record invalid Team lease failed: "));
  return database.with_connection([&](storage::Connection& connection) {
    return team_control_detail::invalidate_locked(connection, run_id, session_id, generations.first,
                                                  generations.second, reason, now_ms);
  });
}

Result<void> clear_team_write_lease(storage::Database& database, std::string_view run_id, std::string_view session_id,
                                    std::uint64_t assignment_generation) {
  QZ_TRY(std::int64_t generation, storage::with_context(storage::to_sql_integer(assignment_generation),
                                                        "Clear Team write lease failed: "));
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // Deleting the row matters because validation does not overwrite an existing lease. If a
    // member's last task held assignment 1 at base 5 and the next is also assignment 1 but at base
    // 6, the old row would block the insert and the answer would be false. Once it is gone, a
    // fresh lease at base 6 can be stored. Finding no row to delete counts as success.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "DELETE FROM team_write_leases WHERE run_id = ?1 AND session_id = ?2 AND "
                                         "assignment_generation = ?3",
                                         run_id, session_id, generation),
        "Clear Team write lease failed: "));
    return {};
  });
}

}  // namespace qz::team
