/*
 * Skips one step of a run in a single transaction and returns the stored attempt with the events
 * that this added. The public function checks the ids, reads the clock once and resolves the run's
 * project folder before it takes the connection, then hands all of it to the transactional part.
 * There a failed or cancelled attempt first goes through the ordinary retry, and the attempt that
 * comes out of it is marked skipped. The run's event sequence ties the two halves together:
 * whatever was appended after the sequence read at the start is what the caller gets.
 */
#include "orchestration/store/step_skip.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/retry/skip_authorization.hpp"
#include "orchestration/store/run_project_folder.hpp"
#include "orchestration/store/step_retry.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration {
namespace {

Result<SkipOutcome> skip_in_transaction(storage::Connection& connection, std::string_view run_id,
                                        std::string_view step_id, const std::optional<std::string>& reason,
                                        std::int64_t now, const Result<std::string>& canonical_project) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  // Taken before anything is written, as the lower bound for the events returned at the end. With
  // 12 here, a retry and a skip that append 13, 14 and 15 return exactly those three.
  const std::int64_t first_seq = run.last_event_seq;
  QZ_TRY(OrchestrationStepAttempt attempt, read_step_attempt(connection, run_id, step_id, {}));
  // Authorization comes before the retry, so a refused skip opens no new attempt.
  QZ_TRY_VOID(authorize_v2_skip(connection, run, step_id));
  if (attempt.status == OrchestrationStepStatus::kFailed || attempt.status == OrchestrationStepStatus::kCancelled) {
    QZ_TRY(RetryOutcome retried, retry_failed_step(connection, run_id, step_id, now, canonical_project));
    // From here on the work is on the retry's attempt; the failed or cancelled one keeps its
    // status.
    attempt = std::move(retried.attempt);
  }
  // Read again because the retry may have reopened a failed run. Testing the first copy would
  // refuse a step whose run has just become active again.
  QZ_TRY(const OrchestrationRun current, read_orchestration_run(connection, run_id));
  if (is_terminal_run_status(current.status)) {
    return fail(invalid_orchestration_request(
        fmt::format("step cannot transition after run became {}", run_status_text(current.status))));
  }
  // An attempt that is already skipped matches neither branch, so a repeated skip writes nothing
  // and ends with an empty event list.
  if (attempt.status == OrchestrationStepStatus::kPending || attempt.status == OrchestrationStepStatus::kReady) {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "UPDATE orchestration_step_attempts SET status = 'skipped', "
                                         "error_message = ?1, finished_at = ?2, updated_at = ?2 WHERE id = ?3",
                                         reason, now, attempt.id),
        "Skip orchestration step failed: "));
    // The local attempt still holds the status from before the update, which is what "from" has to
    // report.
    QZ_TRY(const OrchestrationEvent skipped,
           append_run_event(connection, run_id, std::string(step_id), "step.status_changed",
                            json::Object{{"attempt", attempt.attempt},
                                         {"from", step_status_text(attempt.status)},
                                         {"to", "skipped"},
                                         {"sessionId", nullptr},
                                         {"error", reason ? json::Value(*reason) : json::Value(nullptr)}},
                            now));
    (void)skipped;  // read back below with the rest, in sequence order
  } else if (attempt.status != OrchestrationStepStatus::kSkipped) {
    // Reached for example by a running or succeeded attempt: only a pending or ready one can be
    // marked skipped.
    return fail(invalid_orchestration_request(
        fmt::format("step status cannot transition from {} to skipped", step_status_text(attempt.status))));
  }
  // The attempt number is given explicitly so that the row read back is the one handled above, now
  // with its new status and times.
  QZ_TRY(OrchestrationStepAttempt stored, read_step_attempt(connection, run_id, step_id, {true, attempt.attempt}));
  static const std::string events_sql =
      fmt::format("SELECT {} FROM orchestration_events WHERE run_id = ?1 AND seq > ?2 ORDER BY seq", kEventColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare atomic skip events failed: ", "Read atomic skip events failed: ", "Decode atomic skip events failed: "};
  QZ_TRY(std::vector<OrchestrationEvent> events,
         storage::query_list(connection, events_sql, kSentences, decode_run_event_row, run_id, first_seq));
  return SkipOutcome{std::move(stored), std::move(events)};
}

}  // namespace

Result<SkipOutcome> skip_step_atomically(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                         const std::optional<std::string>& reason, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  // One timestamp serves the retry, the row and the events, so they agree with each other.
  const std::int64_t now = time::unix_millis(clock);
  // A retry may have to give a failed run its project key back.
  QZ_TRY(const Result<std::string> canonical_project, resolve_run_project_folder(database, run_id));
  return database.with_connection([&](storage::Connection& connection) -> Result<SkipOutcome> {
    // Immediate mode takes SQLite's write lock at the start, so no other writer can change the run
    // between the checks and the updates.
    QZ_TRY(storage::Transaction tx,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin atomic step skip failed: "));
    QZ_TRY(SkipOutcome outcome, skip_in_transaction(connection, run_id, step_id, reason, now, canonical_project));
    QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit atomic step skip failed: "));
    return outcome;
  });
}

}  // namespace qz::orchestration
