/*
 * Closes a run's pending approval rows and returns an event for each row it closed. The rows are
 * read into a vector first; each is then filtered by step, updated and followed by its event, all
 * on the caller's connection. An error at any point returns at once and drops the events gathered
 * so far, so rows already updated must be rolled back by the caller.
 */
#include "orchestration/retry/approval_cancellation.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/stored_records.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<std::vector<OrchestrationEvent>> cancel_pending_approvals(storage::Connection& connection,
                                                                 std::string_view run_id,
                                                                 const std::optional<std::set<std::string>>& steps,
                                                                 std::string_view note, std::int64_t now_ms) {
  // The id breaks ties between equal requested_at values, so updates and events follow a fixed
  // order.
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_approvals WHERE run_id = ?1 AND status = 'pending' ORDER BY requested_at, id",
      kApprovalColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare pending approval cancellation failed: ", "Read pending approvals for cancellation failed: ",
      "Decode pending approvals for cancellation failed: "};
  QZ_TRY(const std::vector<OrchestrationApproval> pending,
         storage::query_list(connection, sql, kSentences, decode_approval_row, run_id));
  std::vector<OrchestrationEvent> events;
  for (const OrchestrationApproval& approval : pending) {
    // When a step set is given, an approval without a step id stays pending. An empty set
    // therefore cancels nothing, while an absent set cancels every pending approval of the run.
    if (steps && (!approval.step_id || !steps->contains(*approval.step_id))) continue;
    auto changed = storage::execute_sql_with_params(
        connection,
        "UPDATE orchestration_approvals SET status = 'cancelled', decided_at = ?1, decided_by = 'system', note = ?2 "
        "WHERE id = ?3 AND status = 'pending'",
        now_ms, note, approval.id);
    if (!changed)
      return fail(orchestration_sqlite_error("Cancel stale orchestration approval failed", changed.error()));
    // The UPDATE tests the status again, so zero changed rows means this call did not close the
    // approval and no event may claim it did.
    if (*changed == 0) continue;
    // A missing attempt or snapshot is written as an explicit null, so the payload has the same
    // keys every time.
    json::Value payload = json::Object{
        {"approvalId", approval.id},
        {"status", "cancelled"},
        {"attempt", approval.attempt ? json::Value(*approval.attempt) : json::Value(nullptr)},
        {"snapshotSha", approval.snapshot_sha ? json::Value(*approval.snapshot_sha) : json::Value(nullptr)},
        {"automatic", true},
        {"note", note}};
    QZ_TRY(OrchestrationEvent event,
           append_run_event(connection, run_id, approval.step_id, "approval.resolved", std::move(payload), now_ms));
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace qz::orchestration
