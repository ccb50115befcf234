// Sessions: their agents are stopped first at exit; an unused orchestration
// reservation of a session is released on request.

#include "agents/claude_code/session/app_state.hpp"
#include "commands/session/close_session.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "sessions/orchestration_binding.hpp"
#include "sessions/session_shutdown.hpp"
#include "terminal/terminal_pool.hpp"
#include "language_services/language_service_manager.hpp"

namespace qz::subsystems {
namespace {

// Exit step. It looks the state up with try_get, so an application that holds no AppState finishes
// this step without doing anything. The handle is taken by value and so stays in the coroutine's
// frame while the shutdown is awaited.
boost::asio::awaitable<void> stop_session_agents(shell::ApplicationHandle app) {
  if (auto* state = app.state().try_get<agents::AppState>()) co_await sessions::shut_down_session_agents(*state);
}

// An ordinary function, not a coroutine: the release has finished, or failed with its text, by the
// time this returns.
Result<void, std::string> release_reservation_command(agents::AppState& state, std::string session_id,
                                                      agents::OrchestrationAgentSessionOwner owner,
                                                      agents::OrchestrationReleasableSessionPurpose purpose) {
  return sessions::release_agent_session_reservation(state, session_id, owner, purpose);
}

}  // namespace

// Commands receive AppState through a declared parameter, whereas the exit step gets only the
// application handle and finds the state itself. The two flags of close_session are optional, so a
// request may leave them out and the choice for an absent flag falls to close_session.
ipc::Subsystem sessions_subsystem() {
  ipc::Subsystem subsystem{.name = "sessions"};
  subsystem.commands = {
      ipc::command("orchestration_release_agent_session_reservation", &release_reservation_command,
                   ipc::state<agents::AppState>("state"), ipc::arg<std::string>("sessionId"),
                   ipc::arg<agents::OrchestrationAgentSessionOwner>("owner"),
                   ipc::arg<agents::OrchestrationReleasableSessionPurpose>("purpose")),
      ipc::command("close_session", &commands::close_session, ipc::app_handle(), ipc::state<agents::AppState>("state"),
                   ipc::state<terminal::TerminalPool>("terminalPool"),
                   ipc::state<language_services::LanguageServiceManager>("languageServices"),
                   ipc::arg<std::string>("sessionId"), ipc::optional_arg<bool>("requireTerminalsStopped"),
                   ipc::optional_arg<bool>("requireWorktreeRemoved")),
  };
  subsystem.exit = {{10, "shut_down_session_agents", &stop_session_agents}};
  return subsystem;
}

}  // namespace qz::subsystems
