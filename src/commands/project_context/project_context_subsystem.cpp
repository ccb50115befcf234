// Project context: the tool bridge, then the manager, stop at exit after the
// sessions' agents.

#include "agents/claude_code/session/app_state.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/tools/context_bridge_slot.hpp"

namespace qz::subsystems {
namespace {

boost::asio::awaitable<void> stop_context_bridge(shell::ApplicationHandle app) {
  auto* state = app.state().try_get<agents::AppState>();
  if (state != nullptr && state->context_bridge) co_await project_context::shutdown_context_bridge(*state->context_bridge);
}

boost::asio::awaitable<void> stop_context_manager(shell::ApplicationHandle app) {
  auto* state = app.state().try_get<agents::AppState>();
  if (state != nullptr && state->project_context) {
    co_await project_context::shutdown_project_context_manager(*state->project_context);
  }
}

}  // namespace

ipc::Subsystem project_context_subsystem() {
  ipc::Subsystem subsystem{.name = "project_context"};
  subsystem.exit = {
      {20, "shutdown_context_bridge", &stop_context_bridge},
      {30, "shutdown_project_context_manager", &stop_context_manager},
  };
  return subsystem;
}

}  // namespace qz::subsystems
