/*
 * Keeps a durable marker per session that ties it to one run, step, attempt and purpose, and moves
 * that marker from reserved to settled. A session is reserved first; later it is settled alone,
 * closed together with its sessions row, or released while nothing refers to it yet. A NULL
 * settled_at is what makes a marker active, and the lookups and updates here all turn on it.
 * Operations that read before they write, and the release, run in a store transaction, while the
 * single-statement lookups and settlements take only the store lock. Boolean answers tell a change
 * made by this call from a replay or from no matching row.
 */
#include "orchestration/store/managed_sessions.hpp"

#include <fmt/format.h>

#include <array>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// The refusal text in check_purpose spells out the same three names, and
// recover_completed_private_review_session has one of them in its SQL, so a change here has to be
// carried to both.
constexpr std::array<std::string_view, 3> kPurposes = {"agent_turn", "workspace_materialization", "private_review"};

// Checks form only. The purpose must be present but may be unknown here; callers that insist on a
// known one also call check_purpose. Without that, an unknown purpose simply matches no stored
// marker.
Result<void> check_owner_fields(const ManagedSessionOwner& o) {
  QZ_TRY_VOID(require_orchestration_field(o.session_id, "sessionId"));
  QZ_TRY_VOID(require_orchestration_field(o.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(o.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(o.purpose, "purpose"));
  if (o.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  return {};
}

// The comparison is exact, so a different case or added spaces are refused.
Result<void> check_purpose(std::string_view purpose) {
  if (std::ranges::find(kPurposes, purpose) == kPurposes.end()) {
    return fail(invalid_orchestration_request(
        "managed session purpose must be agent_turn, workspace_materialization or private_review"));
  }
  return {};
}

// The part of a marker that decides ownership and state. The session id is left out because the
// row was looked up by it.
struct StoredRecord {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string purpose;
  bool settled = false;

  // All four fields must agree. The same run and step with attempt 2 instead of 1, or with another
  // purpose, is a different owner.
  [[nodiscard]] bool owned_by(const ManagedSessionOwner& o) const {
    return run_id == o.run_id && step_id == o.step_id && attempt == o.attempt && purpose == o.purpose;
  }
};

// Reads by position, so the order here must follow the SELECT in read_record. Column 4 is the
// result of the IS NOT NULL test and not the settlement time itself.
Result<StoredRecord, storage::SqlError> decode_record(const storage::Row& row) {
  StoredRecord out;
  QZ_TRY(out.run_id, row.text(0));
  QZ_TRY(out.step_id, row.text(1));
  QZ_TRY(out.attempt, row.int64(2));
  QZ_TRY(out.purpose, row.text(3));
  QZ_TRY(out.settled, row.boolean(4));
  return out;
}

// An unknown session is an empty optional and not an error, as reserving and closing draw opposite
// conclusions from it. The context lets each of them name its own step when the read fails.
Result<std::optional<StoredRecord>> read_record(storage::Connection& connection, std::string_view session_id,
                                                std::string_view context) {
  auto record = storage::query_optional_row(connection,
                                            "SELECT run_id, step_id, attempt, purpose, settled_at IS NOT NULL FROM "
                                            "orchestration_managed_sessions WHERE session_id = ?1",
                                            decode_record, session_id);
  if (!record) return fail(orchestration_sqlite_error(context, record.error()));
  return std::move(*record);
}

// Turns an update that ran but touched no row, or several, into a failure. Both writes of a close
// go through it, so a close cannot report success when one of its guarded updates matched nothing.
Result<void> expect_one_row(const Result<std::int64_t, storage::SqlError>& changed, std::string_view context) {
  if (!changed) return fail(orchestration_sqlite_error(context, changed.error()));
  if (*changed != 1) {
    return fail(orchestration_error_with_text(context, fmt::format("expected one changed row, found {}", *changed)));
  }
  return {};
}

// True when a marker was inserted, false when the same owner already held it. The session's own
// marker is examined before the run and the attempt, so repeating a reservation still succeeds
// after the run has stopped or a newer attempt has begun.
Result<bool> reserve_session_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                            const ManagedSessionOwner& o, const time::Clock& clock) {
  QZ_TRY(const std::optional<StoredRecord> stored,
         read_record(connection, o.session_id, "Read managed session reservation failed"));
  if (stored) {
    // Tested before ownership, so even the former owner cannot take a settled session again.
    if (stored->settled) {
      return fail(invalid_orchestration_request(
          fmt::format("session {} is a settled orchestration identity and cannot be reused", o.session_id)));
    }
    if (!stored->owned_by(o)) {
      return fail(invalid_orchestration_request(
          fmt::format("session {} already has a different durable orchestration owner", o.session_id)));
    }
    // Nothing is written on this path, yet the transaction still commits, and a failure there is
    // reported as one of the replay.
    commit.set_context("Commit managed session replay failed");
    return false;
  }
  // The check above looked at the session, this one looks at the owner: an attempt may hold one
  // active session per purpose. If s1 is active for agent_turn, reserving s2 for agent_turn is
  // refused, while s2 for private_review gets past this check. Once s1 is settled it no longer
  // stands in the way.
  auto other =
      storage::query_optional_value(connection,
                                    "SELECT session_id FROM orchestration_managed_sessions WHERE run_id = ?1 "
                                    "AND step_id = ?2 AND attempt = ?3 AND purpose = ?4 AND settled_at IS NULL",
                                    &storage::Row::text, o.run_id, o.step_id, o.attempt, o.purpose);
  if (!other) return fail(orchestration_sqlite_error("Read managed session owner failed", other.error()));
  if (other->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("orchestration attempt {}/{}/{} already owns durable session {} for purpose {}", o.run_id,
                    o.step_id, o.attempt, **other, o.purpose)));
  }
  // From here on the reservation is new, so the run must be live. The transaction keeps this
  // reading and the insert below together.
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, o.run_id));
  if (run.status != OrchestrationRunStatus::kRunning) {
    return fail(invalid_orchestration_request(
        fmt::format("managed session reservation requires a running run, found {}", run_status_text(run.status))));
  }
  // The empty selector asks for the latest attempt of the step. If that is 3, a reservation for
  // attempt 2 is refused as stale.
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, o.run_id, o.step_id, {}));
  if (latest.attempt != o.attempt) {
    return fail(invalid_orchestration_request(
        fmt::format("managed session attempt {} is stale for step {}; latest attempt is {}", o.attempt, o.step_id,
                    latest.attempt)));
  }
  // An attempt that has not started or has already ended may not gain a session; the other
  // statuses count as active.
  if (latest.status == OrchestrationStepStatus::kPending || is_terminal_step_status(latest.status)) {
    return fail(invalid_orchestration_request(fmt::format(
        "managed session reservation requires an active step attempt, found {}", step_status_text(latest.status))));
  }
  // No settlement time is written, so the new marker counts as active for the other queries here.
  auto inserted = storage::execute_sql_with_params(
      connection,
      "INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      o.session_id, o.run_id, o.step_id, o.attempt, o.purpose, time::unix_millis(clock));
  if (!inserted) return fail(orchestration_sqlite_error("Reserve managed session failed", inserted.error()));
  return true;
}

// Two records have to end together: the status in sessions and settled_at on the marker. If both
// are already final, the call is a replay and answers false; if neither is, both are written and
// it answers true; if only one is, it is refused. The marker's existence and owner are checked
// first, so a stranger's close does not get as far as the session row.
Result<bool> close_session_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                          const ManagedSessionClose& c, const time::Clock& clock) {
  const ManagedSessionOwner& o = c.owner;
  QZ_TRY(const std::optional<StoredRecord> stored,
         read_record(connection, o.session_id, "Read atomic managed session marker failed"));
  if (!stored) {
    return fail(
        invalid_orchestration_request(fmt::format("session {} has no durable orchestration marker", o.session_id)));
  }
  if (!stored->owned_by(o)) {
    return fail(invalid_orchestration_request(
        fmt::format("session {} belongs to a different orchestration owner or purpose", o.session_id)));
  }
  // The marker can exist without a sessions row, since reserving does not create one, so the
  // missing row needs its own refusal.
  auto status = storage::query_optional_value(connection, "SELECT status FROM sessions WHERE id = ?1",
                                              &storage::Row::text, o.session_id);
  if (!status) return fail(orchestration_sqlite_error("Read atomic managed session row failed", status.error()));
  if (!status->has_value()) {
    return fail(invalid_orchestration_request(fmt::format("managed session {} was not found", o.session_id)));
  }
  const bool closed = **status == "closed";
  if (stored->settled && closed) {
    commit.set_context("Commit atomic managed session close replay failed");
    return false;
  }
  // The case where both are final has returned above, so a difference here means exactly one of
  // them is, for example a settled marker whose session is still open. Finishing the other half
  // would hide that, so the call fails.
  if (stored->settled != closed) {
    return fail(invalid_orchestration_request(
        fmt::format("session {} has inconsistent durable close and managed settlement state", o.session_id)));
  }
  // COALESCE keeps the stored cli_session_id and model when the close brings none, so an absent
  // value does not erase a known one. The status test in the WHERE clause makes a row that is
  // already closed count as zero changes, which expect_one_row reports.
  QZ_TRY_VOID(expect_one_row(
      storage::execute_sql_with_params(connection,
                                       "UPDATE sessions SET status = 'closed', cli_session_id = COALESCE(?2, "
                                       "cli_session_id), model = COALESCE(?3, model), closed_at = ?4, was_open = 0 "
                                       "WHERE id = ?1 AND status <> 'closed'",
                                       o.session_id, c.cli_session_id, c.model, c.closed_at),
      "Close exact managed session row failed"));
  // The whole owner is matched again in the update itself, so the write does not rest on the
  // earlier read alone. settled_at comes from the clock in milliseconds, whereas closed_at above
  // is the caller's own value.
  QZ_TRY_VOID(expect_one_row(storage::execute_sql_with_params(
                                 connection,
                                 "UPDATE orchestration_managed_sessions SET settled_at = ?6 WHERE session_id = "
                                 "?1 AND run_id = ?2 AND step_id = ?3 AND attempt = ?4 AND purpose = ?5 AND "
                                 "settled_at IS NULL",
                                 o.session_id, o.run_id, o.step_id, o.attempt, o.purpose, time::unix_millis(clock)),
                             "Settle exact managed session marker failed"));
  return true;
}

// Follows the column order of the recovery list. Columns 0 to 4 come from the marker and must be
// present; 5 to 9 come from the joined session and may be NULL, because the marker can outlive or
// precede its sessions row.
Result<ManagedSessionRecoveryRow, storage::SqlError> decode_recovery_row(const storage::Row& row) {
  ManagedSessionRecoveryRow out;
  QZ_TRY(out.session_id, row.text(0));
  QZ_TRY(out.run_id, row.text(1));
  QZ_TRY(out.step_id, row.text(2));
  QZ_TRY(out.attempt, row.int64(3));
  QZ_TRY(out.purpose, row.text(4));
  QZ_TRY(out.status, row.optional_text(5));
  QZ_TRY(out.cli_session_id, row.optional_text(6));
  QZ_TRY(out.model, row.optional_text(7));
  QZ_TRY(const std::optional<std::int64_t> was_open, row.optional_int64(8));
  // Assigned only when the column has a value, so a missing session row is not turned into an
  // explicit false. A stored 0 gives false and any other number true.
  if (was_open) out.was_open = *was_open != 0;
  QZ_TRY(out.agent_id, row.optional_text(9));
  return out;
}

}  // namespace

// The fields and the purpose are checked before the lock is taken; the rules that depend on stored
// rows wait for the transaction.
Result<bool> reserve_managed_session(storage::Database& database, const ManagedSessionOwner& owner,
                                     const time::Clock& clock) {
  QZ_TRY_VOID(check_owner_fields(owner));
  QZ_TRY_VOID(check_purpose(owner.purpose));
  static constexpr StoreContexts kContexts{.lock = "Lock managed session reservation failed",
                                           .begin = "Begin managed session reservation failed",
                                           .commit = "Commit managed session reservation failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    return reserve_session_in_transaction(connection, commit, owner, clock);
  });
}

// Expects at most one match, which the owner check during reservation provides for. The arguments
// are not validated, so values that fit no active marker give an empty answer and not an error.
Result<std::optional<std::string>> find_active_managed_session(storage::Database& database, std::string_view run_id,
                                                               std::string_view step_id, std::int64_t attempt,
                                                               std::string_view purpose) {
  return with_store_lock(
      database, "Lock active managed session lookup failed",
      [&](storage::Connection& connection) -> Result<std::optional<std::string>> {
        auto found = storage::query_optional_value(
            connection,
            "SELECT session_id FROM orchestration_managed_sessions WHERE run_id = ?1 AND step_id = ?2 AND attempt = "
            "?3 AND purpose = ?4 AND settled_at IS NULL",
            &storage::Row::text, run_id, step_id, attempt, purpose);
        if (!found) return fail(orchestration_sqlite_error("Read active managed session failed", found.error()));
        return std::move(*found);
      });
}

// Goes by the session id alone, for callers that do not know the owner. An unknown session and one
// settled earlier both answer false, and the earlier settlement time is kept because only a NULL
// is overwritten.
Result<bool> settle_managed_session(storage::Database& database, std::string_view session_id,
                                    const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  return with_store_lock(database, "Lock managed session settlement failed",
                         [&](storage::Connection& connection) -> Result<bool> {
                           auto settled = storage::execute_sql_with_params(
                               connection,
                               "UPDATE orchestration_managed_sessions SET settled_at = ?2 WHERE session_id = ?1 AND "
                               "settled_at IS NULL",
                               session_id, time::unix_millis(clock));
                           if (!settled) {
                             return fail(orchestration_sqlite_error("Settle managed session failed", settled.error()));
                           }
                           return *settled == 1;
                         });
}

// As settle_managed_session, but a caller with the wrong run, step, attempt or purpose changes
// nothing and gets false, just as for a marker that is already settled.
Result<bool> settle_exact_managed_session(storage::Database& database, const ManagedSessionOwner& o,
                                          const time::Clock& clock) {
  QZ_TRY_VOID(check_owner_fields(o));
  return with_store_lock(
      database, "Lock exact managed session settlement failed", [&](storage::Connection& connection) -> Result<bool> {
        auto settled = storage::execute_sql_with_params(
            connection,
            "UPDATE orchestration_managed_sessions SET settled_at = ?6 WHERE session_id = ?1 AND run_id = ?2 AND "
            "step_id = ?3 AND attempt = ?4 AND purpose = ?5 AND settled_at IS NULL",
            o.session_id, o.run_id, o.step_id, o.attempt, o.purpose, time::unix_millis(clock));
        if (!settled) return fail(orchestration_sqlite_error("Settle exact managed session failed", settled.error()));
        return *settled == 1;
      });
}

// Undoes a reservation by deleting the marker, so the session id can be reserved again, which
// settling would rule out. The row goes only while it is active and neither sessions, step
// attempts nor review executions mention the id. These tests sit inside the DELETE, so no
// reference can slip in between test and removal. False does not say which condition failed.
Result<bool> release_exact_managed_session(storage::Database& database, const ManagedSessionOwner& o) {
  QZ_TRY_VOID(check_owner_fields(o));
  static constexpr StoreContexts kContexts{.lock = "Lock exact managed session release failed",
                                           .begin = "Begin exact managed session release failed",
                                           .commit = "Commit exact managed session release failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) -> Result<bool> {
    auto released = storage::execute_sql_with_params(
        connection,
        "DELETE FROM orchestration_managed_sessions WHERE session_id = ?1 AND run_id = ?2 AND step_id = ?3 AND "
        "attempt = ?4 AND purpose = ?5 AND settled_at IS NULL AND NOT EXISTS (SELECT 1 FROM sessions WHERE id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM orchestration_step_attempts WHERE session_id = ?1) AND NOT EXISTS (SELECT 1 "
        "FROM orchestration_review_executions WHERE session_id = ?1)",
        o.session_id, o.run_id, o.step_id, o.attempt, o.purpose);
    if (!released) return fail(orchestration_sqlite_error("Release exact managed session failed", released.error()));
    return *released == 1;
  });
}

// Settles the marker of a private review whose outcome is already stored: the execution must match
// session, run, step and attempt, be completed and hold a result. A completed row with a NULL
// result_json leaves the marker active and answers false, as does a marker with another purpose.
Result<bool> recover_completed_private_review_session(storage::Database& database, std::string_view session_id,
                                                      std::string_view run_id, std::string_view step_id,
                                                      std::int64_t attempt, const time::Clock& clock) {
  return with_store_lock(
      database, "Lock completed private review recovery failed", [&](storage::Connection& connection) -> Result<bool> {
        auto settled = storage::execute_sql_with_params(
            connection,
            "UPDATE orchestration_managed_sessions SET settled_at = ?5 WHERE session_id = ?1 AND run_id = ?2 AND "
            "step_id = ?3 AND attempt = ?4 AND purpose = 'private_review' AND settled_at IS NULL AND EXISTS (SELECT 1 "
            "FROM orchestration_review_executions WHERE session_id = ?1 AND run_id = ?2 AND step_id = ?3 AND attempt "
            "= ?4 AND status = 'completed' AND result_json IS NOT NULL)",
            session_id, run_id, step_id, attempt, time::unix_millis(clock));
        if (!settled) {
          return fail(orchestration_sqlite_error("Recover completed private review session failed", settled.error()));
        }
        return *settled == 1;
      });
}

// All checks of the input happen before the lock. closedAt is required here because it is written
// to the session row as given, while cli_session_id and model may be absent.
Result<bool> close_managed_session_atomically(storage::Database& database, const ManagedSessionClose& close,
                                              const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(close.owner.session_id, "sessionId"));
  QZ_TRY_VOID(require_orchestration_field(close.owner.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(close.owner.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(close.owner.purpose, "purpose"));
  QZ_TRY_VOID(require_orchestration_field(close.closed_at, "closedAt"));
  if (close.owner.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  QZ_TRY_VOID(check_purpose(close.owner.purpose));
  static constexpr StoreContexts kContexts{.lock = "Lock atomic managed session close failed",
                                           .begin = "Begin atomic managed session close failed",
                                           .commit = "Commit atomic managed session close failed"};
  // Both updates run in this one transaction, so that closing the session and settling its marker
  // are committed together.
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    return close_session_in_transaction(connection, commit, close, clock);
  });
}

Result<std::vector<ManagedSessionRecoveryRow>> list_active_managed_sessions_for_recovery(storage::Database& database,
                                                                                         std::string_view run_id) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  static constexpr storage::ListSentences kSentences{"Prepare active managed session recovery lookup failed: ",
                                                     "Query active managed session recovery lookup failed: ",
                                                     "Decode active managed session recovery lookup failed: "};
  return with_store_lock(database, "Lock active managed session recovery lookup failed",
                         [&](storage::Connection& connection) {
                           // The LEFT JOIN keeps active markers that have no sessions row, which
                           // an inner join would hide from recovery. Their session columns come
                           // back as NULL. Rows are ordered oldest reservation first, and
                           // session_id settles the order of markers created in the same
                           // millisecond, so repeated calls list them alike.
                           return storage::query_list(
                               connection,
                               "SELECT m.session_id, m.run_id, m.step_id, m.attempt, m.purpose, s.status, "
                               "s.cli_session_id, s.model, CASE WHEN s.id IS NULL THEN NULL ELSE s.was_open END, "
                               "s.agent_id FROM orchestration_managed_sessions AS m LEFT JOIN sessions AS s ON s.id = "
                               "m.session_id WHERE m.run_id = ?1 AND m.settled_at IS NULL ORDER BY m.created_at, "
                               "m.session_id",
                               kSentences, decode_recovery_row, run_id);
                         });
}

}  // namespace qz::orchestration
