// A run's steps from the interface: the listing of runs, the start of a
// step with its budget admission, its transitions and completions, the
// writer merge and the completion of an interrupted merge's intent, and the
// two recoveries (applying a run's execution proofs, resolving its stale
// attempts). Each arm decodes, calls its body in orchestration/surface (the
// listing, the writer merge, the intent's completion, the proven completion
// and the proof application through the orchestration service) and replies.
// The start, the transition and the agent task's completion take the main
// database through the service and the managed-session registry the session
// core hands out; the stale-attempt recovery, which settles live sessions,
// takes the session core's door.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration/surface/stale_attempt_recovery.hpp"
#include "orchestration/surface/step_command_bodies.hpp"
#include "sessions/session_core.hpp"

namespace qz::subsystems {
namespace orchestration_steps_detail {

namespace o = orchestration;

using o::OrchestrationService;
using StepReply = boost::asio::awaitable<Result<o::OrchestrationStepAttempt, std::string>>;

Result<std::vector<o::OrchestrationRun>, std::string> list_runs(OrchestrationService& orchestration,
                                                                const std::optional<std::string>& project_path,
                                                                std::optional<o::OrchestrationRunStatus> status,
                                                                std::optional<std::int64_t> limit) {
  return orchestration.list_runs(project_path, status, limit);
}

Result<o::StepStartOutcome, std::string> try_start_step(OrchestrationService& orchestration,
                                                        const agents::OrchestrationSessionSlot& sessions,
                                                        shell::ApplicationHandle app, o::StepTransitionRequest input) {
  return o::try_start_step_body(orchestration.database(), sessions, app, std::move(input));
}

Result<git::GitOpResult, git::GitOpError> reconcile_merge_intent(OrchestrationService& orchestration,
                                                                 o::RunLifecycleRegistry& lifecycle,
                                                                 shell::ApplicationHandle app,
                                                                 const std::string& operation_key) {
  return orchestration.reconcile_merge_intent(lifecycle.merges(), app, operation_key);
}

StepReply transition_step(OrchestrationService& orchestration, const agents::OrchestrationSessionSlot& sessions,
                          o::RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app,
                          o::StepTransitionRequest input) {
  co_return co_await o::transition_step_body(orchestration.database(), sessions, lifecycle, std::move(app),
                                             std::move(input));
}
StepReply complete_proven_step(OrchestrationService& orchestration, o::RunLifecycleRegistry& lifecycle,
                               shell::ApplicationHandle app, o::StepTransitionRequest input) {
  co_return co_await orchestration.complete_proven_step(lifecycle, std::move(app), std::move(input));
}
StepReply complete_agent_task(OrchestrationService& orchestration, const agents::OrchestrationSessionSlot& sessions,
                              o::RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app,
                              o::CompleteAgentTaskRequest input) {
  co_return co_await o::complete_agent_task_body(orchestration.database(), sessions, lifecycle, std::move(app),
                                                 std::move(input));
}
boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> merge_step(OrchestrationService& orchestration,
                                                                             o::RunLifecycleRegistry& lifecycle,
                                                                             shell::ApplicationHandle app,
                                                                             o::OrchestrationMergeStepInput input) {
  co_return co_await orchestration.merge_step(lifecycle.merges(), std::move(app), std::move(input));
}
boost::asio::awaitable<Result<std::vector<o::OrchestrationStepAttempt>, std::string>> reconcile_execution_proofs(
    OrchestrationService& orchestration, o::RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app,
    std::string run_id) {
  co_return co_await orchestration.reconcile_execution_proofs(lifecycle, std::move(app), std::move(run_id));
}
boost::asio::awaitable<Result<o::OrchestrationRunWithSteps, std::string>> recover_stale_attempts(
    sessions::SessionCore& core, o::RunLifecycleRegistry& lifecycle, o::CommandGateRegistry& gates,
    shell::ApplicationHandle app, std::string run_id) {
  o::RunLifecycleContext context{core, lifecycle, gates, app};
  co_return co_await o::recover_stale_attempts_body(context, std::move(run_id));
}

}  // namespace orchestration_steps_detail

ipc::Subsystem orchestration_steps_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using ipc::state;
  namespace d = orchestration_steps_detail;
  namespace o = orchestration;
  const auto session_core = state<sessions::SessionCore>("sessionCore");
  const auto orchestration = state<o::OrchestrationService>("orchestration");
  const auto sessions = state<agents::OrchestrationSessionSlot>("orchestrationSessions");
  const auto lifecycle = state<o::RunLifecycleRegistry>("lifecycle");
  const auto gates = state<o::CommandGateRegistry>("gates");
  ipc::Subsystem subsystem{.name = "orchestration_steps"};
  subsystem.commands = {
      blocking_command("orchestration_list_runs", &d::list_runs, orchestration,
                       optional_arg<std::string>("projectPath"), optional_arg<o::OrchestrationRunStatus>("status"),
                       optional_arg<std::int64_t>("limit")),
      blocking_command("orchestration_try_start_step", &d::try_start_step, orchestration, sessions, ipc::app_handle(),
                       arg<o::StepTransitionRequest>("input")),
      blocking_command("orchestration_reconcile_merge_intent", &d::reconcile_merge_intent, orchestration, lifecycle,
                       ipc::app_handle(), arg<std::string>("operationKey")),
      ipc::command("orchestration_transition_step", &d::transition_step, orchestration, sessions, lifecycle,
                   ipc::app_handle(), arg<o::StepTransitionRequest>("input")),
      ipc::command("orchestration_complete_proven_step", &d::complete_proven_step, orchestration, lifecycle,
                   ipc::app_handle(), arg<o::StepTransitionRequest>("input")),
      ipc::command("orchestration_complete_agent_task", &d::complete_agent_task, orchestration, sessions, lifecycle,
                   ipc::app_handle(), arg<o::CompleteAgentTaskRequest>("input")),
      ipc::command("orchestration_merge_step", &d::merge_step, orchestration, lifecycle, ipc::app_handle(),
                   arg<o::OrchestrationMergeStepInput>("input")),
      ipc::command("orchestration_reconcile_execution_proofs", &d::reconcile_execution_proofs, orchestration, lifecycle,
                   ipc::app_handle(), arg<std::string>("runId")),
      ipc::command("orchestration_recover_stale_attempts", &d::recover_stale_attempts, session_core, lifecycle, gates,
                   ipc::app_handle(), arg<std::string>("runId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
