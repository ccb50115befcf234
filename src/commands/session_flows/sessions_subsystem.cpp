// Sessions: creation; their agents are stopped first at exit; an unused
// orchestration reservation of a session is released on request.

#include "agents/app_state.hpp"
#include "commands/session_flows/agent_id_argument.hpp"
#include "commands/session_flows/session_dispatch_commands.hpp"
#include "commands/session_flows/session_settings_commands.hpp"
#include "documentation/spec_writer/spec_writer_close.hpp"
#include "documentation/spec_writer/spec_writer_create.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "language_services/language_service_manager.hpp"
#include "session_flows/close/close_session.hpp"
#include "session_flows/control/session_resume.hpp"
#include "session_flows/create/create_session_request.hpp"
#include "session_flows/create/session_creation.hpp"
#include "sessions/orchestration_binding.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "sessions/session_core.hpp"
#include "sessions/session_shutdown.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::subsystems {
namespace {

boost::asio::awaitable<void> stop_session_agents(shell::ApplicationHandle app) {
  if (auto* state = app.state().try_get<agents::AppState>()) co_await sessions::shut_down_session_agents(*state);
}

Result<void, std::string> release_reservation_command(agents::AppState& state, std::string session_id,
                                                      agents::OrchestrationAgentSessionOwner owner,
                                                      agents::OrchestrationReleasableSessionPurpose purpose) {
  return sessions::release_agent_session_reservation(state, session_id, owner, purpose);
}

boost::asio::awaitable<Result<std::string, std::string>> create_rorarazivo_command(
    shell::ApplicationHandle app, sessions::SessionCore& core, sessions::ResponseOnlyWorkspaces& workspaces,
    documentation::SpecWriterSessions& helpers, std::string project_path, std::string model, std::string system_prompt, std::optional<agents::AgentId> agent_id,
    std::optional<std::string> effort, std::optional<std::string> requested_session_id,
    std::optional<bool> isolated_workspace, std::optional<bool> response_only) {
  documentation::SpecWriterRequest request{.project_path = std::move(project_path),
                                           .model = std::move(model),
                                           .system_prompt = std::move(system_prompt),
                                           .agent_id = agent_id,
                                           .effort = std::move(effort),
                                           .requested_session_id = std::move(requested_session_id),
                                           .isolated_workspace = isolated_workspace.value_or(false),
                                           .response_only = response_only.value_or(false)};
  co_return co_await documentation::create_rorarazivo_session(std::move(app), core, workspaces, helpers,
                                                                std::move(request));
}

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> create_session_command(
    shell::ApplicationHandle app, agents::AppState& state, session_flows::CreateSessionRequest request) {
  co_return co_await session_flows::start_new_session(std::move(app), state, std::move(request));
}

}  // namespace

ipc::Subsystem sessions_subsystem() {
  ipc::Subsystem subsystem{.name = "sessions"};
  subsystem.commands = {
      ipc::command("create_session", &create_session_command, ipc::app_handle(), ipc::state<agents::AppState>("state"),
                   session_flows::create_session_request()),
      ipc::command("orchestration_release_agent_session_reservation", &release_reservation_command,
                   ipc::state<agents::AppState>("state"), ipc::arg<std::string>("sessionId"),
                   ipc::arg<agents::OrchestrationAgentSessionOwner>("owner"),
                   ipc::arg<agents::OrchestrationReleasableSessionPurpose>("purpose")),
      ipc::command("close_session", &session_flows::close_session, ipc::app_handle(),
                   ipc::state<agents::AppState>("state"), ipc::state<terminal::TerminalPool>("terminalPool"),
                   ipc::state<language_services::LanguageServiceManager>("languageServices"),
                   ipc::arg<std::string>("sessionId"), ipc::optional_arg<bool>("requireTerminalsStopped"),
                   ipc::optional_arg<bool>("requireWorktreeRemoved")),
      ipc::command("create_rorarazivo_session", &create_rorarazivo_command, ipc::app_handle(),
                   ipc::state<sessions::SessionCore>("sessionCore"),
                   ipc::state<sessions::ResponseOnlyWorkspaces>("responseOnlyWorkspaces"),
                   ipc::state<documentation::SpecWriterSessions>("specWriterSessions"),
                   ipc::arg<std::string>("projectPath"), ipc::arg<std::string>("model"),
                   ipc::arg<std::string>("systemPrompt"), commands::kAgentIdArgument,
                   ipc::optional_arg<std::string>("effort"), ipc::optional_arg<std::string>("requestedSessionId"),
                   ipc::optional_arg<bool>("isolatedWorkspace"), ipc::optional_arg<bool>("responseOnly")),
      ipc::command(
          "close_rorarazivo_session", &documentation::close_rorarazivo_session,
          ipc::state<sessions::SessionCore>("sessionCore"),
          ipc::state<sessions::ResponseOnlyWorkspaces>("responseOnlyWorkspaces"),
          ipc::state<documentation::SpecWriterSessions>("specWriterSessions"), ipc::arg<std::string>("sessionId")),
  };
  subsystem.state = {ipc::managed_state<sessions::ResponseOnlyWorkspaces>("ResponseOnlyWorkspaces")};
  for (auto& binding : commands::session_dispatch_commands()) subsystem.commands.push_back(std::move(binding));
  for (auto& binding : commands::session_settings_commands()) subsystem.commands.push_back(std::move(binding));
  for (auto& binding : session_flows::session_resume_commands()) subsystem.commands.push_back(std::move(binding));
  subsystem.state.push_back(commands::approval_decision_ledger_state());
  subsystem.exit = {{"shut_down_session_agents", &stop_session_agents}};
  return subsystem;
}

}  // namespace qz::subsystems
