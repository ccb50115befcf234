/*
 * Keeps private reviews as rows in orchestration_review_executions and moves each from reserved to
 * completed or failed. Reserving checks the command gate, the frozen plan and the gate's
 * producers, then either inserts a row or answers from the one that exists. Marking the dispatch
 * repeats the plan and command gate checks on the ids stored in the row, and can be undone while
 * the row is still reserved. Updates name the expected status in their WHERE clause and read the
 * changed-row count, so a call that comes too late is refused.
 */
#include "orchestration/store/review_executions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/json/parse.hpp"
#include "orchestration/approvals/approval_binding.hpp"
#include "orchestration/approvals/gate_admission.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/store_lookups.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Stops at the first bad field, before any lock is taken. with_session is false for the lookup by
// request, which ignores the reviewer and so accepts a request without one.
Result<void> check_review_request(const ReviewRequest& r, bool with_session) {
  QZ_TRY_VOID(require_orchestration_field(r.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(r.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(r.gate_id, "gateId"));
  if (with_session) QZ_TRY_VOID(require_orchestration_field(r.session_id, "sessionId"));
  QZ_TRY_VOID(require_orchestration_field(r.source_sha, "sourceSha"));
  QZ_TRY_VOID(require_orchestration_field(r.target_sha, "targetSha"));
  QZ_TRY_VOID(require_orchestration_field(r.target_branch, "targetBranch"));
  if (r.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  return {};
}

ReviewBinding binding_of(const ReviewRequest& r) {
  return {{r.run_id, r.step_id, r.attempt}, r.gate_id, r.source_sha, r.target_sha, r.target_branch};
}

// Shared by the reservation lookup and read_terminal_review_proof; both queries must select
// status, result and error in this order, because decode_existing reads by position.
struct ExistingReview {
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> error_message;
};

Result<ExistingReview, storage::SqlError> decode_existing(const storage::Row& row) {
  ExistingReview out;
  QZ_TRY(out.status, row.text(0));
  QZ_TRY(out.result_json, row.optional_text(1));
  QZ_TRY(out.error_message, row.optional_text(2));
  return out;
}

// Turns the row that already holds this request into an answer, without changing it. None of the
// updates here takes a row back to reserved, so after a failure the same request stays refused;
// another attempt or another source_sha is looked up as a request of its own.
Result<ReviewExecutionReservation> answer_existing(const ExistingReview& row) {
  if (row.status == "failed") {
    return fail(invalid_orchestration_request("review gate was already consumed by a failed execution: " +
                                              row.error_message.value_or("unknown review failure")));
  }
  if (row.status == "completed") {
    // A completed row must carry its result, since the caller gets that instead of a new review;
    // an absent or unparsable one is an error, not a reason to review again.
    if (!row.result_json) {
      return fail(
          orchestration_error_with_text("Decode durable review execution failed", "completed row has no result"));
    }
    auto parsed = json::parse(*row.result_json);
    if (!parsed) return fail(orchestration_json_error("Decode durable review execution result failed", parsed.error()));
    return ReviewExecutionReservation(std::move(*parsed));
  }
  // Reached by reserved and by any status not handled above. Starting again here could put two
  // reviewers on one request.
  return fail(
      invalid_orchestration_request("review gate has an unfinished execution; recovery must settle it before retry"));
}

// Runs inside the transaction opened by reserve_review_execution. The lookup and the insert have
// to share it: apart, two equal requests could both find no row and both reserve. The gate and its
// producers are checked first, so even a stored result is handed out only while the request is
// admitted.
Result<ReviewExecutionReservation> reserve_review_in_transaction(storage::Connection& connection,
                                                                 const ReviewRequest& r, std::int64_t now) {
  // Fixes the time taken before the lock, so both admission checks and created_at use the same
  // instant.
  const time::ManualClock at_now(time::from_unix_millis(now));
  QZ_TRY(const std::optional<std::int64_t> deadline,
         admit_command_gate(connection, r.run_id, r.step_id, r.attempt, at_now));
  (void)deadline;
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, r.run_id));
  QZ_TRY(const FrozenEdgeMaps edges, resolve_private_review_gate(run, r.step_id, r.gate_id));
  QZ_TRY_VOID(require_gate_producers_succeeded(connection, r.run_id, r.step_id, r.gate_id, edges));
  // All seven columns must match. The same step, attempt and gate with a new target_sha finds no
  // row and goes on to reserve a second execution.
  auto existing = storage::query_optional_row(
      connection,
      "SELECT status, result_json, error_message FROM orchestration_review_executions WHERE run_id = ?1 AND step_id = "
      "?2 AND attempt = ?3 AND gate_id = ?4 AND source_sha = ?5 AND target_sha = ?6 AND target_branch = ?7",
      decode_existing, r.run_id, r.step_id, r.attempt, r.gate_id, r.source_sha, r.target_sha, r.target_branch);
  if (!existing) return fail(orchestration_sqlite_error("Read durable review execution failed", existing.error()));
  if (existing->has_value()) return answer_existing(**existing);
  // Admission is asked for once more directly before the write. The deadline is dropped both
  // times, because the caller gets it from the dispatch mark.
  QZ_TRY(const std::optional<std::int64_t> again,
         admit_command_gate(connection, r.run_id, r.step_id, r.attempt, at_now));
  (void)again;
  const std::string execution_id = ids::new_uuid_v4();
  auto reserved = storage::execute_sql_with_params(
      connection,
      "INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
      "source_sha, target_sha, target_branch, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "'reserved', ?10)",
      execution_id, r.run_id, r.step_id, r.attempt, r.gate_id, r.session_id, r.source_sha, r.target_sha,
      r.target_branch, now);
  if (!reserved) return fail(orchestration_sqlite_error("Reserve durable review execution failed", reserved.error()));
  // The string alternative means a new reservation; a caller that finds a json::Value holds the
  // result of an earlier review and has nothing to dispatch.
  return ReviewExecutionReservation(execution_id);
}

struct DispatchOwner {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string gate_id;
};

Result<DispatchOwner, storage::SqlError> decode_dispatch_owner(const storage::Row& row) {
  DispatchOwner out;
  QZ_TRY(out.run_id, row.text(0));
  QZ_TRY(out.step_id, row.text(1));
  QZ_TRY(out.attempt, row.int64(2));
  QZ_TRY(out.gate_id, row.text(3));
  return out;
}

// Finds the reserved row by execution and session, then takes run, step, attempt and gate from it,
// not from the caller. Plan and command gate are checked again because time has passed since the
// reservation, and before the update, so a refused dispatch leaves no mark.
Result<std::optional<std::int64_t>> dispatch_review_in_transaction(storage::Connection& connection,
                                                                   std::string_view execution_id,
                                                                   std::string_view session_id, std::int64_t now) {
  // One text serves for an unknown id, another session's execution and one that has ended, so the
  // caller cannot tell them apart by it.
  const auto no_longer = [] {
    return fail(
        invalid_orchestration_request("review execution reservation is no longer dispatchable by this session"));
  };
  auto owner = storage::query_optional_row(connection,
                                           "SELECT run_id, step_id, attempt, gate_id FROM "
                                           "orchestration_review_executions WHERE execution_id = ?1 AND session_id = "
                                           "?2 AND status = 'reserved'",
                                           decode_dispatch_owner, execution_id, session_id);
  if (!owner) return fail(orchestration_sqlite_error("Read review dispatch ownership failed", owner.error()));
  if (!owner->has_value()) return no_longer();
  const DispatchOwner& o = **owner;
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, o.run_id));
  QZ_TRY(const FrozenEdgeMaps edges, resolve_private_review_gate(run, o.step_id, o.gate_id));
  (void)edges;
  const time::ManualClock at_now(time::from_unix_millis(now));
  QZ_TRY(const std::optional<std::int64_t> deadline,
         admit_command_gate(connection, o.run_id, o.step_id, o.attempt, at_now));
  // Marked at 1000 and again at 2000, the row keeps 1000, and the second call still succeeds
  // because SQLite counts a matched row as changed even if its value stays the same. After a
  // release the column is null, so the next mark stores its own time.
  auto marked = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_review_executions SET dispatched_at = COALESCE(dispatched_at, ?1) WHERE execution_id = ?2 "
      "AND session_id = ?3 AND status = 'reserved'",
      now, execution_id, session_id);
  if (!marked) return fail(orchestration_sqlite_error("Mark durable review dispatch failed", marked.error()));
  if (*marked != 1) return no_longer();
  return deadline;
}

// One guarded update; `refusal` when it changed no row.
Result<void> guarded_update(storage::Database& database, std::string_view lock_context, std::string_view context,
                            std::string_view refusal, auto&& statement) {
  // The callback returns how many rows it changed. Its WHERE clause does the checking, so test and
  // write are one SQLite statement with no gap in between; a count of 0 does not say whether the
  // row is absent or has already ended.
  return with_store_lock(database, lock_context, [&](storage::Connection& connection) -> Result<void> {
    auto changed = statement(connection);
    if (!changed) return fail(orchestration_sqlite_error(context, changed.error()));
    if (*changed != 1) return fail(invalid_orchestration_request(refusal));
    return {};
  });
}

// Every node the writer's edges lead to, in the order a breadth-first walk
// meets them, must be one the plan lists: edges into a node the plan does not
// hold leave the frontier undecidable, so the plan reader's refusal stands.
Result<void> check_reached_nodes_listed(const json::Value& plan, const FrozenEdgeMaps& edges,
                                        std::string_view writer_step_id) {
  // The queue is walked by index because push_back may reallocate it. The writer starts out as
  // met, so an edge back to it, or any other cycle, cannot keep the walk going. With edges A to B,
  // A to C, B to D and C to D, a writer A gives B, C, D, and D is looked up once.
  std::vector<std::string> queue{std::string(writer_step_id)};
  std::set<std::string, std::less<>> met{std::string(writer_step_id)};
  for (std::size_t next = 0; next < queue.size(); ++next) {
    auto out = edges.successors.find(queue[next]);
    if (out == edges.successors.end()) continue;
    for (const std::string& to : out->second) {
      if (!met.insert(to).second) continue;
      auto listed = find_frozen_plan_node(plan, to);
      if (!listed) return fail(std::move(listed).error());
      queue.push_back(to);
    }
  }
  return {};
}

}  // namespace

// Refuses in a fixed order: plan schema, writer, gate, edges, reached nodes the plan lacks, and
// last the eligibility of the pair. The edges are returned so the reservation can check the gate's
// producers without reading them again; the dispatch mark calls this for the checks alone.
Result<FrozenEdgeMaps> resolve_private_review_gate(const OrchestrationRun& run, std::string_view writer_step_id,
                                                   std::string_view gate_id) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("backend-attested review execution requires a frozen V2 plan"));
  QZ_TRY(const json::Value* writer, find_frozen_plan_node(run.plan, writer_step_id));
  QZ_TRY(const json::Value* gate, find_frozen_plan_node(run.plan, gate_id));
  QZ_TRY(FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));
  // Has to come before is_eligible_review_gate, or a plan with a dangling edge could be refused as
  // not eligible instead of with the plan reader's own error.
  QZ_TRY_VOID(check_reached_nodes_listed(run.plan, edges, writer_step_id));
  // A node without a workspace, without access or with a non-string access matches nothing, so it
  // makes the gate ineligible and does not raise an error of its own.
  const auto access_is = [](const json::Value& node, std::string_view wanted) {
    const json::Value* workspace = node.find("workspace");
    const json::Value* access = workspace != nullptr ? workspace->find("access") : nullptr;
    return access != nullptr && access->as_string() != nullptr && *access->as_string() == wanted;
  };
  // A read-only node between them is fine; a second writer between them
  // would have its work reviewed as this writer's.
  const bool eligible = access_is(*writer, "write") && frozen_node_kind(*gate) == "review_gate" &&
                        access_is(*gate, "read_only") &&
                        is_eligible_review_gate(run.plan, edges, writer_step_id, gate_id);
  if (!eligible) {
    return fail(invalid_orchestration_request(fmt::format(
        "review gate {} is not an eligible frozen pre-merge frontier for writer {}", gate_id, writer_step_id)));
  }
  return edges;
}

Result<ReviewExecutionReservation> reserve_review_execution(storage::Database& database, const ReviewRequest& request,
                                                            const time::Clock& clock) {
  QZ_TRY_VOID(check_review_request(request, true));
  // Read before the lock is waited for, so created_at can lie a little earlier than the insert.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.lock = "Lock orchestration review authorization failed",
                                           .begin = "Begin orchestration review authorization failed",
                                           .commit = "Commit review execution reservation failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return reserve_review_in_transaction(connection, request, now);
  });
}

Result<std::optional<ReservedReviewExecution>> find_reserved_review_execution(storage::Database& database,
                                                                              const ReviewRequest& request) {
  QZ_TRY_VOID(check_review_request(request, false));
  return with_store_lock(
      database, "Lock reserved review execution lookup failed",
      [&](storage::Connection& connection) -> Result<std::optional<ReservedReviewExecution>> {
        auto found = find_reserved_review_execution(connection, binding_of(request));
        if (!found) return fail(orchestration_sqlite_error("Read reserved review execution failed", found.error()));
        return std::move(*found);
      });
}

Result<std::optional<ReservedReviewExecution>> find_reserved_review_execution_for_session(storage::Database& database,
                                                                                          std::string_view session_id) {
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  return with_store_lock(
      database, "Lock reserved review execution session lookup failed",
      [&](storage::Connection& connection) -> Result<std::optional<ReservedReviewExecution>> {
        auto found = find_reserved_review_execution_for_session(connection, session_id);
        if (!found) {
          return fail(orchestration_sqlite_error("Read reserved review execution by session failed", found.error()));
        }
        return std::move(*found);
      });
}

// Since the mark means that the prompt may already be out, it has to be stored before the prompt
// is sent: the other way round, a stop in between would leave a sent prompt that looks unsent.
Result<std::optional<std::int64_t>> mark_review_execution_dispatched(storage::Database& database,
                                                                     std::string_view execution_id,
                                                                     std::string_view session_id,
                                                                     const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.lock = "Lock review execution dispatch failed",
                                           .begin = "Begin review execution dispatch failed",
                                           .commit = "Commit review execution dispatch failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return dispatch_review_in_transaction(connection, execution_id, session_id, now);
  });
}

// Takes a mark back while the row is still reserved. It asks for an existing mark, so a second
// release, or one with no dispatch before it, is refused and not passed over.
Result<void> release_review_dispatch_intent(storage::Database& database, std::string_view execution_id,
                                            std::string_view session_id) {
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  return guarded_update(database, "Lock review dispatch-intent release failed", "Release review dispatch intent failed",
                        "review dispatch intent is no longer releasable by this session",
                        [&](storage::Connection& connection) {
                          return storage::execute_sql_with_params(
                              connection,
                              "UPDATE orchestration_review_executions SET dispatched_at = NULL WHERE execution_id = "
                              "?1 AND session_id = ?2 AND status = 'reserved' AND dispatched_at IS NOT NULL",
                              execution_id, session_id);
                        });
}

// The row is found by execution id alone; no session is compared. The result is encoded before the
// lock is taken, so one that cannot be encoded leaves the row reserved. A missing dispatch mark
// does not stop the completion.
Result<void> complete_review_execution(storage::Database& database, std::string_view execution_id,
                                       const json::Value& result, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY(const std::string result_text, encode_json_column(result, "review gate result"));
  return guarded_update(database, "Lock review execution completion failed", "Complete durable review execution failed",
                        "review execution reservation is no longer pending completion",
                        [&](storage::Connection& connection) {
                          return storage::execute_sql_with_params(
                              connection,
                              "UPDATE orchestration_review_executions SET status = 'completed', result_json = ?1, "
                              "completed_at = ?2 WHERE execution_id = ?3 AND status = 'reserved'",
                              result_text, time::unix_millis(clock), execution_id);
                        });
}

// Stores the reason that answer_existing quotes when the same request comes back. The optional
// result is written as the text it is, without the encoding step of the completion, and
// answer_existing does not read it for a failed row.
Result<void> record_review_execution_failure(storage::Database& database, std::string_view execution_id,
                                             std::string_view error_message, const std::optional<std::string>& result,
                                             const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY_VOID(require_orchestration_field(error_message, "errorMessage"));
  return guarded_update(database, "Lock review execution failure failed", "Fail durable review execution failed",
                        "review execution reservation is no longer pending failure",
                        [&](storage::Connection& connection) {
                          return storage::execute_sql_with_params(
                              connection,
                              "UPDATE orchestration_review_executions SET status = 'failed', result_json = ?1, "
                              "error_message = ?2, completed_at = ?3 WHERE execution_id = ?4 AND status = 'reserved'",
                              result, error_message, time::unix_millis(clock), execution_id);
                        });
}

// True for failed, and for completed with a result; false while reserved. An execution not bound
// to this session is an error rather than false, since false would read as a review still running.
Result<bool> read_terminal_review_proof(storage::Database& database, std::string_view execution_id,
                                        std::string_view session_id) {
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  return with_store_lock(
      database, "Lock terminal review execution proof failed", [&](storage::Connection& connection) -> Result<bool> {
        // Selects NULL as the third column because decode_existing expects an error message there,
        // which this question does not need.
        auto row = storage::query_optional_row(
            connection,
            "SELECT status, result_json, NULL FROM orchestration_review_executions WHERE execution_id = ?1 AND "
            "session_id = ?2",
            decode_existing, execution_id, session_id);
        if (!row) return fail(orchestration_sqlite_error("Read terminal review execution proof failed", row.error()));
        if (!row->has_value()) {
          return fail(invalid_orchestration_request(
              fmt::format("review execution {} is not bound to private session {}", execution_id, session_id)));
        }
        const ExistingReview& review = **row;
        if (review.status == "failed") return true;
        if (review.status == "reserved") return false;
        if (review.status == "completed") {
          if (!review.result_json) {
            return fail(invalid_orchestration_request(
                fmt::format("completed review execution {} has no durable result", execution_id)));
          }
          return true;
        }
        return fail(invalid_orchestration_request(
            fmt::format("review execution {} has unsupported status {}", execution_id, review.status)));
      });
}

}  // namespace qz::orchestration
