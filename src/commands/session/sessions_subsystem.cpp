// Sessions: their agents are stopped first at exit.

#include "agents/claude_code/session/app_state.hpp"
#include "ipc/subsystem.hpp"
#include "sessions/session_shutdown.hpp"

namespace qz::subsystems {
namespace {

boost::asio::awaitable<void> stop_session_agents(shell::ApplicationHandle app) {
  if (auto* state = app.state().try_get<agents::AppState>()) co_await sessions::shut_down_session_agents(*state);
}

}  // namespace

ipc::Subsystem sessions_subsystem() {
  ipc::Subsystem subsystem{.name = "sessions"};
  subsystem.exit = {{10, "shut_down_session_agents", &stop_session_agents}};
  return subsystem;
}

}  // namespace qz::subsystems
