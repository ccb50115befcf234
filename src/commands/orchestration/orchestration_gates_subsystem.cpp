// Orchestration approvals and command gates: asking for an approval and
// listing a run's approvals (bodies on the blocking pool, against the main
// database), deciding an approval (approving only through the confirmation
// channel), executing and cancelling one command gate, and the settlement of
// every command gate of a run, all through the orchestration service, which
// holds the database and the worktree lifecycle gate; a review gate's
// execution, which drives a live reviewer session, with the session core's
// door. The command gate registry is this subsystem's managed state.

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/gates/approval_decisions.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/gates/review_gate_execution.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"
#include "platform/confirm/confirmer.hpp"
#include "sessions/session_core.hpp"

namespace qz::subsystems {
namespace orchestration_gates_detail {

using orchestration::OrchestrationService;

// Runs synchronously and is registered as a blocking command, so it may wait on the database
// without holding up a runtime worker.
Result<orchestration::OrchestrationApproval, std::string> request_approval(
    OrchestrationService& approvals, shell::ApplicationHandle app,
    orchestration::RequestOrchestrationApprovalInput input) {
  // The handle and the input are passed as they are, without a move; both belong to this call and
  // stay valid until it returns.
  return approvals.request_approval(app, input);
}

Result<std::vector<orchestration::OrchestrationApproval>, std::string> list_approvals(OrchestrationService& approvals,
                                                                                      const std::string& run_id) {
  // Returns the service's list or its error text unchanged.
  return approvals.list_approvals(run_id);
}

// Turns thirteen parameters into three collaborators and one request. The lifecycle and gate
// registries are managed state held by reference across the await, so they must outlive the
// execution.
boost::asio::awaitable<Result<orchestration::OrchestrationCommandGateResult, std::string>> execute_command_gate(
    OrchestrationService& service, orchestration::RunLifecycleRegistry& lifecycle,
    orchestration::CommandGateRegistry& gates, std::string run_id, std::string step_id, std::int64_t attempt,
    std::string gate_id, std::string snapshot_sha, std::string approval_id, std::string project_path,
    std::string command, std::uint64_t timeout_ms, std::optional<std::string> execution_id) {
  // The fields are filled by position. Run id, step id, gate id, snapshot, approval id, project
  // path and command are all strings, so a changed order in the request type would mix them up
  // without a compile error. The attempt and the timeout, which is in milliseconds, are passed as
  // numbers.
  orchestration::ExecuteCommandGateRequest request{std::move(run_id),      std::move(step_id),      attempt,
                                                   std::move(gate_id),     std::move(snapshot_sha), std::move(approval_id),
                                                   std::move(project_path), std::move(command),    timeout_ms,
                                                   std::move(execution_id)};
  // The request moves into the service call after it is complete; none of the moved-from
  // parameters is read again.
  co_return co_await service.execute_command_gate(lifecycle, gates, std::move(request));
}

// Unlike the command gate, this path does not go through the orchestration service: it first
// assembles the services a review needs and then runs the gate with them.
boost::asio::awaitable<Result<orchestration::OrchestrationReviewGateResult, std::string>> execute_review_gate(
    sessions::SessionCore& core, shell::ApplicationHandle app, orchestration::RunLifecycleRegistry& lifecycle,
    orchestration::OrchestrationReviewGateInput input) {
  // Assembling the services can fail, so the result has to be tested before it is dereferenced.
  auto services = orchestration::application_review_gate_services(std::move(app), core, lifecycle);
  // The error text becomes the command's own answer, and no reviewer work has begun at this point.
  if (!services) co_return fail(std::move(services).error());
  // The services live in this coroutine's frame, so the reference taken here stays valid for the
  // whole execution. Returning the awaitable without awaiting it would end their life too early.
  co_return co_await orchestration::execute_review_gate(*services, std::move(input));
}

using ApprovalReply = boost::asio::awaitable<Result<orchestration::OrchestrationApproval, std::string>>;

// One of three entries into the same decision call, this one with the verdict fixed to true. The
// caller supplies only the approval's id, who decided and a note, and cannot change the verdict.
ApprovalReply approve_decision(OrchestrationService& approvals, shell::ApplicationHandle app,
                               std::string approval_id, std::optional<std::string> decided_by,
                               std::optional<std::string> note) {
  // The pointer is null when the application manages no confirmer. It is not tested here but
  // handed on, which leaves that case to the decision call.
  const auto* confirmer = app.state().try_get<confirm::Confirmer>();
  // The await keeps the handle parameter alive in this frame while the decision is pending.
  co_return co_await approvals.decide_approval(app, confirmer, std::move(approval_id), true, std::move(decided_by),
                                               std::move(note));
}

// Mirrors the approval with the verdict fixed to false.
ApprovalReply reject_decision(OrchestrationService& approvals, shell::ApplicationHandle app,
                              std::string approval_id, std::optional<std::string> decided_by,
                              std::optional<std::string> note) {
  // A rejection passes no confirmer at all, so it cannot wait for a confirmation.
  co_return co_await approvals.decide_approval(app, nullptr, std::move(approval_id), false, std::move(decided_by),
                                               std::move(note));
}

// Takes the verdict from the input, so one command covers both outcomes: approved = true leads to
// the same call as the approving arm, approved = false to a rejection.
ApprovalReply resolve_approval(OrchestrationService& approvals, shell::ApplicationHandle app,
                               orchestration::OrchestrationApprovalDecisionInput input) {
  // Looked up before the verdict is considered, so a rejection through this arm also carries the
  // confirmer, whereas the rejecting arm passes null.
  const auto* confirmer = app.state().try_get<confirm::Confirmer>();
  // Each text is moved out of a different member and the verdict is copied, so the order in which
  // the arguments are evaluated does not matter.
  co_return co_await approvals.decide_approval(app, confirmer, std::move(input.approval_id), input.approved,
                                               std::move(input.decided_by), std::move(input.note));
}

}  // namespace orchestration_gates_detail

// Builds the command table for approvals and gates and registers the command gate registry.
// Cancelling and settling bind service members directly; the other entries go through the
// functions above, which adapt their arguments.
ipc::Subsystem orchestration_gates_subsystem() {
  using ipc::arg;
  using ipc::state;
  namespace detail = orchestration_gates_detail;
  // The same service type is looked up under two keys: this one for the approval commands, and the
  // one below for the command gate commands. Each entry has to use the key of its own group.
  const auto approvals = state<orchestration::OrchestrationService>("approvals");
  // Under the key the gate arms have always named their state by.
  const auto gate_service = state<orchestration::OrchestrationService>("state");
  ipc::Subsystem subsystem{.name = "orchestration_gates"};
  // Decoders are matched to parameters by position, so a new parameter needs its decoder at the
  // same place. The three command gate entries share the "lifecycle" and "registry" keys, in that
  // order. An execution id is optional when a gate is executed but required to cancel one, so a
  // caller that means to cancel should choose and send the id itself.
  subsystem.commands = {
      ipc::blocking_command("orchestration_request_approval", &detail::request_approval, approvals, ipc::app_handle(),
                            arg<orchestration::RequestOrchestrationApprovalInput>("input")),
      ipc::blocking_command("orchestration_list_approvals", &detail::list_approvals, approvals,
                            arg<std::string>("runId")),
      ipc::command("orchestration_approve_decision", &detail::approve_decision, approvals, ipc::app_handle(),
                   arg<std::string>("approvalId"), ipc::optional_arg<std::string>("decidedBy"),
                   ipc::optional_arg<std::string>("note")),
      ipc::command("orchestration_reject_decision", &detail::reject_decision, approvals, ipc::app_handle(),
                   arg<std::string>("approvalId"), ipc::optional_arg<std::string>("decidedBy"),
                   ipc::optional_arg<std::string>("note")),
      ipc::command("orchestration_resolve_approval", &detail::resolve_approval, approvals, ipc::app_handle(),
                   arg<orchestration::OrchestrationApprovalDecisionInput>("input")),
      ipc::command("orchestration_execute_command_gate", &detail::execute_command_gate, gate_service,
                   state<orchestration::RunLifecycleRegistry>("lifecycle"),
                   state<orchestration::CommandGateRegistry>("registry"), arg<std::string>("runId"),
                   arg<std::string>("stepId"), arg<std::int64_t>("attempt"), arg<std::string>("gateId"),
                   arg<std::string>("snapshotSha"), arg<std::string>("approvalId"), arg<std::string>("projectPath"),
                   arg<std::string>("command"), arg<std::uint64_t>("timeoutMs"),
                   ipc::optional_arg<std::string>("executionId")),
      ipc::command("orchestration_cancel_command_gate", &orchestration::OrchestrationService::cancel_command_gate,
                   gate_service, state<orchestration::RunLifecycleRegistry>("lifecycle"),
                   state<orchestration::CommandGateRegistry>("registry"), arg<std::string>("executionId")),
      ipc::command("orchestration_execute_review_gate", &detail::execute_review_gate,
                   state<sessions::SessionCore>("sessionCore"), ipc::app_handle(),
                   state<orchestration::RunLifecycleRegistry>("lifecycle"),
                   arg<orchestration::OrchestrationReviewGateInput>("input")),
      ipc::command("cancel_orchestration_command_gates_for_run",
                   &orchestration::OrchestrationService::settle_command_gates_for_run, gate_service,
                   state<orchestration::RunLifecycleRegistry>("lifecycle"),
                   state<orchestration::CommandGateRegistry>("registry"), arg<std::string>("runId")),
  };
  // Executing, cancelling and settling command gates all take this registry. The orchestration
  // service, the run lifecycle registry and the session core are only looked up by this table and
  // not registered in it.
  subsystem.state = {ipc::managed_state<orchestration::CommandGateRegistry>("CommandGateRegistry")};
  return subsystem;
}

}  // namespace qz::subsystems
