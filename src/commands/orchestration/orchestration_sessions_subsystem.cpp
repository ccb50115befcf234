// A run step's managed agent sessions: binding an admitted session's
// checkout to its attempt, configuring, prompting, interrupting and closing
// one session, finalizing the checkout a settled one retained, and
// cancelling every managed session of a run. The registry is the one the
// session core holds in its slot and hands out by its type; the bodies live
// in orchestration/managed (the finalization, which releases the checkout as
// the Merge Queue does, in session_flows/preserved_workspace). The binding,
// the configure, the send and the interrupt take only the registry, the
// session tables the session core hands out and the main database through
// the orchestration service; the close and the run's cancellation tear live
// sessions down through the session core's door, and the finalization, a
// step of the session road, takes AppState.

#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/managed/installed_registry.hpp"
#include "orchestration/managed/managed_session_close.hpp"
#include "orchestration/managed/managed_session_configuration.hpp"
#include "orchestration/managed/managed_session_interrupt.hpp"
#include "orchestration/managed/managed_session_messages.hpp"
#include "orchestration/managed/run_session_cancellation.hpp"
#include "orchestration/managed/workspace_binding.hpp"
#include "orchestration/orchestration_service.hpp"
#include "session_flows/preserved_workspace/managed_worktree_finalization.hpp"
#include "sessions/session_core.hpp"

namespace qz::subsystems {
namespace orchestration_sessions_detail {

namespace m = orchestration::managed;

Result<orchestration::OrchestrationStepAttempt, std::string> bind_workspace(
    orchestration::OrchestrationService& orchestration, const agents::OrchestrationSessionSlot& sessions,
    m::BindAdmittedStepWorkspaceInput input) {
  QZ_TRY(auto registry, m::installed_managed_registry(sessions));
  return m::bind_admitted_step_workspace(*registry, orchestration.database(), input);
}

boost::asio::awaitable<Result<void, std::string>> send_message(orchestration::OrchestrationService& orchestration,
                                                               const agents::OrchestrationSessionSlot& sessions,
                                                               agents::LifecycleTransitions& transitions,
                                                               agents::LiveAgents& live_agents, std::string session_id,
                                                               agents::OrchestrationAgentSessionOwner owner,
                                                               std::string prompt) {
  co_return co_await m::send_managed_session_message(sessions, transitions, live_agents, orchestration.database(),
                                                     std::move(session_id), std::move(owner), std::move(prompt));
}

boost::asio::awaitable<Result<void, std::string>> cancel_run_sessions(sessions::SessionCore& core, std::string run_id) {
  auto failure = co_await m::cancel_run_managed_sessions(core, std::move(run_id));
  if (failure) co_return fail(std::move(*failure));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<session_flows::WorktreeFinalizeOutcome, std::string>> finalize_worktree(
    agents::AppState& state, std::string session_id, agents::OrchestrationAgentSessionOwner owner,
    std::string expected_branch, std::string expected_source_sha, std::string target_branch,
    std::string expected_target_sha) {
  session_flows::ManagedWorktreeFinalizeRequest request;
  request.session_id = std::move(session_id);
  request.owner = std::move(owner);
  request.expected_branch = std::move(expected_branch);
  request.expected_source_sha = std::move(expected_source_sha);
  request.target_branch = std::move(target_branch);
  request.expected_target_sha = std::move(expected_target_sha);
  auto finalized = co_await session_flows::finalize_managed_worktree(state, std::move(request));
  co_return finalized;
}

}  // namespace orchestration_sessions_detail

ipc::Subsystem orchestration_sessions_subsystem() {
  using ipc::arg;
  using ipc::state;
  namespace d = orchestration_sessions_detail;
  namespace m = orchestration::managed;
  const auto app_state = state<agents::AppState>("state");
  const auto session_core = state<sessions::SessionCore>("sessionCore");
  const auto service = state<orchestration::OrchestrationService>("orchestration");
  const auto sessions = state<agents::OrchestrationSessionSlot>("orchestrationSessions");
  const auto live_agents = state<agents::LiveAgents>("liveAgents");
  const auto session_id = arg<std::string>("sessionId");
  const auto owner = arg<agents::OrchestrationAgentSessionOwner>("owner");
  ipc::Subsystem subsystem{.name = "orchestration_sessions"};
  subsystem.commands = {
      ipc::command("orchestration_send_agent_session_message", &d::send_message, service, sessions,
                   state<agents::LifecycleTransitions>("lifecycleTransitions"), live_agents, session_id, owner,
                   arg<std::string>("prompt")),
      ipc::command("orchestration_configure_agent_session", &m::configure_managed_session, sessions, live_agents,
                   state<agents::SessionModes>("sessionModes"), session_id, owner, arg<agents::PermissionMode>("mode"),
                   ipc::optional_arg<settings::CodexSessionPolicy>("codexPolicy")),
      ipc::command("orchestration_interrupt_agent_session", &m::interrupt_managed_session, sessions,
                   state<agents::ApprovalBroker>("approvalBroker"), live_agents, session_id, owner),
      ipc::command("orchestration_close_agent_session", &m::close_managed_session, session_core, session_id, owner),
      ipc::command("orchestration_finalize_managed_worktree", &d::finalize_worktree, app_state, session_id, owner,
                   arg<std::string>("expectedBranch"), arg<std::string>("expectedSourceSha"),
                   arg<std::string>("targetBranch"), arg<std::string>("expectedTargetSha")),
      ipc::blocking_command("orchestration_bind_admitted_step_workspace", &d::bind_workspace, service, sessions,
                            arg<orchestration::managed::BindAdmittedStepWorkspaceInput>("input")),
      ipc::command("cancel_orchestration_agent_sessions_for_run", &d::cancel_run_sessions, session_core,
                   arg<std::string>("runId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
