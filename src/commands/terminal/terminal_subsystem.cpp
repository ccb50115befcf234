// Integrated terminals: the pool, closed last at exit.

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "ipc/subsystem.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::subsystems {
namespace {

boost::asio::awaitable<void> close_terminals(shell::ApplicationHandle app) {
  if (auto* terminals = app.state().try_get<terminal::TerminalPool>()) {
    auto closed = co_await terminal::shutdown_all_terminals(*terminals);
    if (!closed.has_value()) {
      QZ_LOG_WARN("quillarbor_lib", "[exit] one or more integrated terminals could not be closed: {}",
                  closed.error().display());
    }
  }
}

}  // namespace

ipc::Subsystem terminal_subsystem() {
  ipc::Subsystem subsystem{.name = "terminal"};
  subsystem.state = {ipc::managed_state<terminal::TerminalPool>(40, "TerminalPool")};
  subsystem.exit = {{50, "shutdown_all_terminals", &close_terminals}};
  return subsystem;
}

}  // namespace qz::subsystems
