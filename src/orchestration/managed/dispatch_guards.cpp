/*
 * Decides whether a managed session may be opened for a step attempt and whether a prompt may be
 * sent to it. The checks compare the caller's owner (run, step, attempt) with the stored run and
 * with the plan frozen in it. Functions ending in "_of" work on a run already read, while their
 * database counterparts read it first and then delegate. register_managed_session joins the
 * attempt and purpose checks with the durable reservation and gives them to the registry as one
 * callback.
 */
#include "orchestration/managed/dispatch_guards.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <vector>

#include "orchestration/managed/frozen_plan_reads.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/duration_budget_checks.hpp"
#include "orchestration/store/managed_sessions.hpp"

namespace qz::orchestration::managed {
namespace {

Result<OrchestrationRunWithSteps, std::string> read_run(storage::Database& database, std::string_view run_id) {
  auto run = get_orchestration_run_with_steps(database, run_id);
  if (!run.has_value()) return fail(run.error().display());
  return std::move(*run);
}

// The statuses in which a session may be registered for a step. Prompt dispatch is stricter and
// accepts kRunning alone, so a ready or merging step passes here but cannot be sent a prompt.
bool is_active_attempt(OrchestrationStepStatus status) {
  using S = OrchestrationStepStatus;
  return status == S::kReady || status == S::kRunning || status == S::kVerifying || status == S::kWaitingApproval ||
         status == S::kMerging;
}

}  // namespace

// Finds the newest attempt of the owner's step and accepts the owner only if it names exactly that
// one. With attempts 1, 3 and 2 stored, 3 is the latest, so an owner naming 2 is refused, and so
// is one naming 4.
Result<OrchestrationStepAttempt, std::string> current_step_attempt_of(const OrchestrationRunWithSteps& run,
                                                                      const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  const OrchestrationStepAttempt* latest = nullptr;
  for (const auto& step : run.steps) {
    // The steps need not be sorted by attempt; on equal numbers the later entry wins.
    if (step.node_id == checked.step_id && (latest == nullptr || step.attempt >= latest->attempt)) latest = &step;
  }
  if (latest == nullptr) {
    return fail(fmt::format("Orchestration step {} does not exist in run {}", checked.step_id, checked.run_id));
  }
  if (latest->attempt != static_cast<std::int64_t>(checked.attempt)) {
    return fail(fmt::format("Orchestration session attempt {} is stale for step {}; latest attempt is {}",
                            checked.attempt, checked.step_id, latest->attempt));
  }
  // Returns a copy, so the result does not depend on the run staying alive.
  return *latest;
}

Result<OrchestrationStepAttempt, std::string> load_current_step_attempt(storage::Database& database,
                                                                        const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_TRY(const OrchestrationRunWithSteps run, read_run(database, checked.run_id));
  return current_step_attempt_of(run, checked);
}

Result<void, std::string> check_agent_session_attempt(storage::Database& database,
                                                      const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const OrchestrationStepAttempt attempt, load_current_step_attempt(database, owner));
  QZ_TRY(const OrchestrationRunWithSteps run, read_run(database, attempt.run_id));
  if (run.run.status != OrchestrationRunStatus::kRunning) {
    return fail(fmt::format("Orchestration agent session requires a running run, found {}",
                            run_status_text(run.run.status)));
  }
  if (!is_active_attempt(attempt.status)) {
    return fail(fmt::format("Orchestration agent session requires an active step attempt, found {}",
                            step_status_text(attempt.status)));
  }
  return {};
}

// Goes from cheap to binding: the inputs, the run and step status, the session bound to the
// attempt, and last the budget fence, whose value is handed to the caller.
Result<PromptBudgetFence, std::string> check_prompt_dispatch(storage::Database& database, std::string_view session_id,
                                                             const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  // One read for the attempt and the run; the budget fence repeats both
  // tests inside its own transaction.
  QZ_TRY(const OrchestrationRunWithSteps run, read_run(database, checked.run_id));
  QZ_TRY(const OrchestrationStepAttempt attempt, current_step_attempt_of(run, checked));
  if (run.run.status != OrchestrationRunStatus::kRunning) {
    return fail(fmt::format("Orchestration prompt dispatch requires a running run, found {}",
                            run_status_text(run.run.status)));
  }
  if (attempt.status != OrchestrationStepStatus::kRunning) {
    return fail(fmt::format("Orchestration prompt dispatch requires a durably running step, found {}",
                            step_status_text(attempt.status)));
  }
  // An attempt with no session bound yet is refused just like one bound to another session.
  if (!attempt.session_id || *attempt.session_id != id) {
    return fail(fmt::format("Session {} is not the durable binding for orchestration attempt {}/{}/{}", id,
                            checked.run_id, checked.step_id, checked.attempt));
  }
  auto fence = fence_v2_prompt_budget(database, checked.run_id, checked.step_id, checked.attempt);
  if (!fence.has_value()) return fail(fence.error().display());
  return *fence;
}

// Tells whether a command gate can be reached from the node along the plan's edges without passing
// a merge, review gate or approval gate. For a -> b (agent_task) -> g (command_gate) the answer
// for a is true; if b is a merge it is false. A plan without a node or edge array gives false.
bool has_downstream_command_gate(const json::Value& plan, std::string_view node_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return false;
  std::map<std::string, std::string, std::less<>> kinds;
  for (const auto& node : *nodes->as_array()) {
    const std::string* id = text_field(node, "id");
    const std::string* kind = text_field(node, "kind");
    // Nodes lacking a text id or kind are left out, and so become dead ends in the walk; of two
    // nodes with the same id the later kind counts.
    if (id != nullptr && kind != nullptr) kinds[*id] = *kind;
  }
  const json::Value* edges = authored_edge_list(plan);
  if (edges == nullptr || !edges->is_array()) return false;
  std::map<std::string, std::vector<std::string>, std::less<>> successors;
  for (const auto& edge : *edges->as_array()) {
    const std::string* from = text_field(edge, "from");
    const std::string* to = text_field(edge, "to");
    if (from != nullptr && to != nullptr) successors[*from].push_back(*to);
  }
  std::vector<std::string> stack;
  // The walk starts at the successors, so the node's own kind plays no part unless a cycle leads
  // back to it. A node with no outgoing edge leaves the stack empty and the answer false.
  if (auto start = successors.find(node_id); start != successors.end()) stack = start->second;
  std::set<std::string, std::less<>> visited;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // Handles each id once, which ends the walk on a cyclic plan and saves repeated work where
    // branches join again.
    if (!visited.insert(id).second) continue;
    auto kind = kinds.find(id);
    if (kind == kinds.end()) continue;
    if (kind->second == "command_gate") return true;
    // These kinds end the path but not the search: other branches still on the stack are followed.
    if (kind->second == "merge" || kind->second == "review_gate" || kind->second == "approval_gate") continue;
    if (auto next = successors.find(id); next != successors.end()) {
      stack.insert(stack.end(), next->second.begin(), next->second.end());
    }
  }
  return false;
}

Result<void, std::string> check_session_purpose_of(const OrchestrationRunWithSteps& run,
                                                   const OrchestrationAgentSessionOwner& owner,
                                                   OrchestrationSessionPurpose purpose) {
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  // The node and the texts read from it point into the run's plan, so the run must stay alive
  // until the message is built.
  const json::Value* node = find_plan_node(run.run.plan, checked.step_id);
  if (node == nullptr) return fail(fmt::format("Frozen plan has no node {}", checked.step_id));
  const std::string* kind = text_field(*node, "kind");
  if (kind == nullptr) return fail(fmt::format("Frozen orchestration node {} has no kind", checked.step_id));
  // Starts as refused, so a purpose that no case handles is turned down.
  bool allowed = false;
  switch (purpose) {
    case OrchestrationSessionPurpose::kAgentTurn:
      allowed = *kind == "agent_task";
      break;
    case OrchestrationSessionPurpose::kWorkspaceMaterialization: {
      // A missing workspace or field leaves a null pointer, which the test below reads as not
      // allowed for an agent task.
      const json::Value* workspace = node->find("workspace");
      const std::string* access = workspace != nullptr ? text_field(*workspace, "access") : nullptr;
      const std::string* isolation = workspace != nullptr ? text_field(*workspace, "isolation") : nullptr;
      // A command gate node qualifies by kind alone. An agent task needs write access, worktree
      // isolation and a downstream command gate; the plan is walked last, so a read-only task is
      // refused without it.
      allowed = *kind == "command_gate" ||
                (*kind == "agent_task" && access != nullptr && *access == "write" && isolation != nullptr &&
                 *isolation == "worktree" && has_downstream_command_gate(run.run.plan, checked.step_id));
      break;
    }
    case OrchestrationSessionPurpose::kPrivateReview:
      allowed = *kind == "agent_task" || *kind == "review_gate";
      break;
  }
  if (allowed) return {};
  return fail(fmt::format("Managed session purpose {} is incompatible with frozen orchestration node {} ({})",
                          agents::orchestration_session_purpose_text(purpose), checked.step_id, *kind));
}

Result<void, std::string> check_session_purpose(storage::Database& database,
                                                const OrchestrationAgentSessionOwner& owner,
                                                OrchestrationSessionPurpose purpose) {
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_TRY(const OrchestrationRunWithSteps run, read_run(database, checked.run_id));
  return check_session_purpose_of(run, checked, purpose);
}

Result<void, std::string> check_session_purpose_binding(storage::Database& database,
                                                        const OrchestrationAgentSessionOwner& owner,
                                                        OrchestrationSessionPurpose purpose) {
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  // Only the success matters here: the attempt must be the latest before its purpose is looked at,
  // so a stale owner gets the stale error and not a purpose error.
  QZ_TRY_VOID(load_current_step_attempt(database, checked));
  return check_session_purpose(database, checked, purpose);
}

Result<std::pair<EntryHandle, bool>, std::string> register_managed_session(ManagedSessionRegistry& registry,
                                                                           storage::Database& database,
                                                                           std::string_view session_id,
                                                                           const OrchestrationAgentSessionOwner& owner,
                                                                           OrchestrationSessionPurpose purpose) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  // Captures this function's locals by reference, so it may run only during the reserve call
  // below.
  auto durable = [&]() -> Result<void, std::string> {
    // Both checks come before the store write, so an owner that is refused leaves no reservation
    // behind.
    QZ_TRY_VOID(check_agent_session_attempt(database, checked));
    QZ_TRY_VOID(check_session_purpose_binding(database, checked, purpose));
    // The stored marker is built from the checked id and owner, the same values the registry
    // receives, so the durable and in-memory records name the same attempt.
    const ManagedSessionOwner marker{.session_id = id,
                                     .run_id = checked.run_id,
                                     .step_id = checked.step_id,
                                     .attempt = static_cast<std::int64_t>(checked.attempt),
                                     .purpose = std::string(agents::orchestration_session_purpose_text(purpose))};
    if (auto reserved = reserve_managed_session(database, marker); !reserved.has_value()) {
      return fail(reserved.error().display());
    }
    return {};
  };
  return registry.reserve(id, checked, purpose, durable);
}

}  // namespace qz::orchestration::managed
