/*
 * Ends active step attempts on durable evidence, trying a success proof before a failed or
 * cancelled outcome. The direct request and the run-wide sweep share one path, which validates the
 * request and then does its reads and writes in a single transaction that can wait for a merge.
 * Missing proof travels as a value: the direct request turns it into an error, while the sweep
 * leaves the step active and goes on. The sweep commits step by step, so an error on one step does
 * not undo those before it. A separate read-only check refuses a run that still has unsettled
 * work.
 */
#include "orchestration/store/terminal_resolution.hpp"

#include <fmt/format.h>

#include <map>
#include <variant>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/retry/approval_cancellation.hpp"
#include "orchestration/store/merges_in_flight.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/backend_step_transitions.hpp"
#include "orchestration/terminal/backend_terminal_decision.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// No durable evidence either way: the reconciliation moves on, a direct
// request is refused. A type of its own, so no caller reads it from a text.
struct ProofUnavailable {};
using Resolution = std::variant<ResolvedTerminal, ProofUnavailable>;

AppError proof_unavailable_error(std::string_view step_id, std::int64_t attempt) {
  return invalid_orchestration_request(
      fmt::format("V2 terminal proof unavailable for {} attempt {}; retry is unsafe until native accounting is durable",
                  step_id, attempt));
}

Result<Resolution> resolve_terminal_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                                   MergeWait& wait, const StepTerminalRequest& r,
                                                   std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, r.run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("backend V2 terminal resolution cannot target a legacy run"));
  QZ_TRY(OrchestrationStepAttempt latest, read_step_attempt(connection, r.run_id, r.step_id, {}));
  // The number must match exactly. A request for attempt 1 when the latest is 2 is refused, so a
  // late request cannot end the retry that replaced its attempt.
  if (latest.attempt != r.attempt) {
    return fail(invalid_orchestration_request(fmt::format(
        "backend V2 terminal resolution attempt {} is stale; latest attempt is {}", r.attempt, latest.attempt)));
  }
  // Tested before the run status, so repeating a request still gets the stored row after the whole
  // run has ended. The row keeps the status it has, even if the request asked for another, and the
  // empty event list shows that nothing was appended.
  if (is_terminal_step_status(latest.status)) {
    commit.set_context("Commit idempotent V2 terminal resolution failed");
    return Resolution(ResolvedTerminal{std::move(latest), {}});
  }
  if (is_terminal_run_status(run.status)) {
    return fail(invalid_orchestration_request(
        fmt::format("active V2 step cannot be resolved after terminal run status {}", run_status_text(run.status))));
  }
  // The merge holds the fence it checked against this attempt while Git runs;
  // the resolution waits for its outcome.
  if (latest.status == OrchestrationStepStatus::kMerging) QZ_TRY_VOID(wait.yield_to_merge(r.run_id));
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, r.step_id));
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  if (!kind) return fail(invalid_orchestration_request(fmt::format("V2 node {} has no kind", r.step_id)));
  // Comes before any use of the requested target, so a request to fail or cancel a step can return
  // a success when the proof for one exists.
  QZ_TRY(std::optional<TransitionedAttempt> succeeded,
         apply_available_success_proof(connection, run, latest, *node, now));
  if (succeeded) {
    // The context has to be set before returning, because the transaction frame reads it once the
    // operation is done and the commit has failed.
    commit.set_context("Commit success-first V2 terminal resolution failed");
    return Resolution(ResolvedTerminal{std::move(succeeded->attempt), std::move(succeeded->events)});
  }
  QZ_TRY(
      const std::optional<NegativeTerminalAuthority> authority,
      derive_negative_terminal_authority(connection, run, latest, *node, {r.target, r.allow_pre_dispatch, r.recovery}));
  // Being a value and not an error, this makes the frame commit rather than roll back, and lets
  // the callers choose what missing proof means.
  if (!authority) return Resolution(ProofUnavailable{});
  std::vector<OrchestrationEvent> events;
  // Recovery of a gate also cancels pending approvals, limited to a set of step ids: gate g with
  // writers w1 and w2 gives {g, w1, w2}. This shares the transaction with the step's own ending,
  // so if that fails the cancellations are rolled back too.
  if (r.recovery && *kind == "approval_gate") {
    // The gate and the writers whose merge it approves.
    QZ_TRY(const std::vector<std::string> writers, frozen_writers_of_gate(run.plan, r.step_id));
    std::set<std::string> scope(writers.begin(), writers.end());
    scope.emplace(r.step_id);
    QZ_TRY(events, cancel_pending_approvals(
                       connection, r.run_id, std::optional(std::move(scope)),
                       fmt::format("Approval cancelled because backend recovery terminalized stale gate {} attempt {}.",
                                   r.step_id, r.attempt),
                       now));
  }
  QZ_TRY(TransitionedAttempt ended, apply_backend_terminal_proof(connection, run, latest, *authority, now));
  // Step events follow the approval cancellations, keeping the order in which they were produced.
  for (OrchestrationEvent& event : ended.events) events.push_back(std::move(event));
  return Resolution(ResolvedTerminal{std::move(ended.attempt), std::move(events)});
}

Result<Resolution> resolve(storage::Database& database, WriterMergesInFlight& merges, const StepTerminalRequest& r,
                           std::int64_t now) {
  QZ_TRY_VOID(require_orchestration_field(r.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(r.step_id, "stepId"));
  if (r.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  // The sweep fills in just run, step and attempt, so the request's default target has to pass
  // this check as well.
  if (r.target != OrchestrationStepStatus::kFailed && r.target != OrchestrationStepStatus::kCancelled) {
    return fail(invalid_orchestration_request("backend V2 terminal request requires failed or cancelled status"));
  }
  static constexpr StoreContexts kContexts{.lock = "Lock V2 terminal resolution failed",
                                           .begin = "Begin V2 terminal resolution failed",
                                           .commit = "Commit V2 terminal resolution failed"};
  // The merge wait encloses the transaction, not the reverse. An error from yield_to_merge
  // therefore leaves through the frame, which rolls back and gives up the lock before the wrapper
  // regains control; waiting with the lock held would block other store work.
  return once_merges_settle(merges, [&](MergeWait& wait) {
    return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
      return resolve_terminal_in_transaction(connection, commit, wait, r, now);
    });
  });
}

}  // namespace

Result<ResolvedTerminal> resolve_v2_step_terminal(storage::Database& database, WriterMergesInFlight& merges,
                                                  const StepTerminalRequest& request, const time::Clock& clock) {
  QZ_TRY(Resolution resolution, resolve(database, merges, request, time::unix_millis(clock)));
  if (std::holds_alternative<ProofUnavailable>(resolution)) {
    return fail(proof_unavailable_error(request.step_id, request.attempt));
  }
  return std::get<ResolvedTerminal>(std::move(resolution));
}

Result<ReconciledProofs> reconcile_execution_proofs(storage::Database& database, WriterMergesInFlight& merges,
                                                    std::string_view run_id, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY(const OrchestrationRunWithSteps first, get_orchestration_run_with_steps(database, run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(first.run));
  if (!v2) {
    return fail(invalid_orchestration_request("backend execution-proof reconciliation cannot target a legacy run"));
  }
  ReconciledProofs out;
  // A finished run gives an empty success, before its node list is looked at.
  if (is_terminal_run_status(first.run.status)) return out;
  const json::Value* nodes = first.run.plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) {
    return fail(invalid_orchestration_request("frozen V2 plan has no node list"));
  }
  // Room for one step to end per pass, plus a last pass that finds nothing: 3 nodes allow 4
  // passes. The bound keeps the loop finite even if other work keeps changing the run.
  const std::size_t passes = nodes->as_array()->size() + 1;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    // Read afresh because the previous pass changed rows. Each resolve takes its own lock, so this
    // snapshot can fall behind during the pass; resolve reads the attempt again and refuses it if
    // a newer one exists, which ends the sweep with that error.
    QZ_TRY(const OrchestrationRunWithSteps current, get_orchestration_run_with_steps(database, run_id));
    if (is_terminal_run_status(current.run.status)) break;
    // Highest attempt per node, whatever the row order: attempts 1, 3, 2 leave 3. The pointers
    // refer into this pass's snapshot and must not outlive it.
    std::map<std::string, const OrchestrationStepAttempt*, std::less<>> latest;
    for (const OrchestrationStepAttempt& a : current.steps) {
      auto& slot = latest[a.node_id];
      if (slot == nullptr || slot->attempt < a.attempt) slot = &a;
    }
    bool progressed = false;
    for (const json::Value& node : *current.run.plan.find("nodes")->as_array()) {
      const json::Value* id = node.find("id");
      if (id == nullptr || id->as_string() == nullptr) {
        return fail(invalid_orchestration_request("frozen V2 node has no id"));
      }
      const auto found = latest.find(*id->as_string());
      if (found == latest.end()) {
        return fail(
            invalid_orchestration_request(fmt::format("V2 run has no durable attempt for node {}", *id->as_string())));
      }
      const OrchestrationStepAttempt& attempt = *found->second;
      if (!is_active_step_status(attempt.status)) continue;
      QZ_TRY(Resolution resolution,
             resolve(database, merges, {run_id, attempt.node_id, attempt.attempt}, time::unix_millis(clock)));
      // The step stays active and is tried again in the next pass, provided some other step ended
      // in this one.
      if (std::holds_alternative<ProofUnavailable>(resolution)) continue;
      ResolvedTerminal& resolved = std::get<ResolvedTerminal>(resolution);
      for (OrchestrationEvent& event : resolved.events) out.events.push_back(std::move(event));
      out.attempts.push_back(std::move(resolved.attempt));
      // Also set when the step was ended by other work after the snapshot; its row is then
      // reported without events.
      progressed = true;
    }
    if (!progressed) break;
  }
  return out;
}

Result<void> require_durable_zero_effects(storage::Database& database, std::string_view run_id) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  struct Counts {
    std::int64_t sessions = 0, commands = 0, reviews = 0;
  };
  QZ_TRY(const Counts counts,
         with_store_lock(database, "Lock orchestration durable-zero proof failed",
                         [&](storage::Connection& connection) -> Result<Counts> {
                           // One statement takes all three counts, so they describe the same
                           // moment without a transaction. A run id with no matching rows counts
                           // as zero and passes, since the run itself is not looked up.
                           auto row = storage::query_one_row(
                               connection,
                               "SELECT (SELECT COUNT(*) FROM orchestration_managed_sessions WHERE run_id = ?1 AND "
                               "settled_at IS NULL), (SELECT COUNT(*) FROM orchestration_command_executions WHERE "
                               "run_id = ?1 AND status = 'reserved'), (SELECT COUNT(*) FROM "
                               "orchestration_review_executions WHERE run_id = ?1 AND status = 'reserved')",
                               [](const storage::Row& r) -> Result<Counts, storage::SqlError> {
                                 Counts c;
                                 QZ_TRY(c.sessions, r.int64(0));
                                 QZ_TRY(c.commands, r.int64(1));
                                 QZ_TRY(c.reviews, r.int64(2));
                                 return c;
                               },
                               run_id);
                           if (!row) {
                             return fail(orchestration_sqlite_error("Read orchestration durable-zero proof failed",
                                                                    row.error()));
                           }
                           return *row;
                         }));
  // One nonzero count is enough to refuse: 0 sessions, 1 command and 0 reviews fails, and the
  // message gives all three.
  if (counts.sessions != 0 || counts.commands != 0 || counts.reviews != 0) {
    return fail(invalid_orchestration_request(fmt::format(
        "run {} still owns durable effects (active managed sessions: {}, reserved commands: {}, reserved reviews: {})",
        run_id, counts.sessions, counts.commands, counts.reviews)));
  }
  return {};
}

}  // namespace qz::orchestration
