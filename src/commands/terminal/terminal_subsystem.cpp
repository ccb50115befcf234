// Integrated terminals: create, list, input, resize and close, and the pool,
// closed last at exit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/session_tables/live_sessions.hpp"
#include "core/app_error.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "preview/port_patterns.hpp"
#include "terminal/terminal_creation.hpp"
#include "terminal/terminal_io.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_shutdown.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {
namespace terminal_subsystem_detail {

// The exit gives the terminals this long to be proven stopped.
std::optional<terminal::DetectedDevServerPort> detect_port(std::string_view line) {
  // Translates the preview module's finding into the terminal module's own type; create_command
  // hands this function to every terminal it requests.
  auto found = preview::detect_dev_server_port(line);
  // A line that names no dev server port is the ordinary case and answers an empty optional, not
  // an error.
  if (!found) return std::nullopt;
  return terminal::DetectedDevServerPort{found->port, std::move(found->url)};
}

boost::asio::awaitable<Result<terminal::TerminalInfo, std::string>> create_command(
    shell::ApplicationHandle app, std::reference_wrapper<terminal::TerminalPool> pool,
    std::reference_wrapper<worktree::WorkspaceWriteGate> admission,
    std::reference_wrapper<agents::LiveSessions> live_sessions, std::string session_id, std::string cwd,
    std::optional<std::string> shell, std::optional<std::string> name, std::optional<std::vector<std::string>> args) {
  // shell and args go on as optionals, so a missing value is still distinguishable from an empty
  // one further down. detect_port is a plain function without captured state, so its pointer stays
  // valid for as long as a terminal keeps it.
  terminal::TerminalSpawnRequest request{.session_id = std::move(session_id),
                                         .cwd = std::move(cwd),
                                         .shell = std::move(shell),
                                         .args = std::move(args),
                                         .detect_port = &detect_port};
  // The default name applies only when the argument is absent: no name gives "Terminal", while an
  // empty string that was sent stays empty.
  co_return co_await terminal::create_terminal(pool.get(), std::move(app), admission.get(), live_sessions.get(),
                                               std::move(request), name.value_or("Terminal"));
}

boost::asio::awaitable<Result<std::vector<std::string>, std::string>> list_command(
    std::reference_wrapper<terminal::TerminalPool> pool, std::string session_id) {
  co_return co_await terminal::list_terminals(pool.get(), std::move(session_id));
}

boost::asio::awaitable<Result<void, std::string>> input_command(
    std::reference_wrapper<terminal::TerminalPool> pool,
    std::reference_wrapper<worktree::WorkspaceWriteGate> admission,
    std::reference_wrapper<agents::LiveSessions> live_sessions, std::string terminal_id, std::string data) {
  // Input is handed the write gate and the live sessions just as creation is; listing, resizing
  // and closing work with the pool alone.
  co_return co_await terminal::send_terminal_input(pool.get(), admission.get(), live_sessions.get(),
                                                   std::move(terminal_id), std::move(data));
}

// cols comes before rows, here and in the registration. Both are 16-bit unsigned, so a swapped
// pair would compile and only show as a wrongly shaped terminal.
boost::asio::awaitable<Result<void, std::string>> resize_command(std::reference_wrapper<terminal::TerminalPool> pool,
                                                                 std::string terminal_id, std::uint16_t cols,
                                                                 std::uint16_t rows) {
  auto resized = co_await terminal::resize_terminal(pool.get(), std::move(terminal_id), cols, rows);
  // The pool's error is a typed one, while the interface expects text, so it is converted here and
  // the result cannot simply be returned as it is.
  if (!resized.has_value()) co_return fail(resized.error().display());
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> close_command(std::reference_wrapper<terminal::TerminalPool> pool,
                                                                std::string terminal_id) {
  // Awaited to the end, so a successful answer means that shutdown_terminal has finished, not
  // merely that closing was requested.
  auto closed = co_await terminal::shutdown_terminal(pool.get(), std::move(terminal_id));
  if (!closed.has_value()) co_return fail(closed.error().display());
  co_return Result<void, std::string>{};
}

// Runs as the exit step registered below. It answers void, so nothing about a terminal that failed
// to stop reaches the exit sequence through it.
boost::asio::awaitable<void> close_terminals(shell::ApplicationHandle app) {
  // An exit step receives only the application handle, so the pool is looked up here; with no pool
  // managed there is nothing to close and the step ends at once.
  if (auto* terminals = app.state().try_get<terminal::TerminalPool>()) {
    co_await terminal::shutdown_terminals_at_exit(*terminals);
  }
}

}  // namespace terminal_subsystem_detail

ipc::Subsystem terminal_subsystem() {
  using namespace terminal_subsystem_detail;
  using ipc::arg;
  using ipc::optional_arg;
  using ipc::state;
  // The sources used by more than one command are built once, so these commands agree on the state
  // they reach and on the argument keys they read.
  const auto pool = state<terminal::TerminalPool>("state");
  const auto terminal_id = arg<std::string>("terminalId");
  const auto admission = state<worktree::WorkspaceWriteGate>("workspaceWriteGate");
  const auto live_sessions = state<agents::LiveSessions>("liveSessions");
  ipc::Subsystem subsystem{.name = "terminal"};
  // The sources after each function follow its parameter order. A source made with optional_arg
  // fills a std::optional parameter, so shell, name and args may be left out of a create call.
  subsystem.commands = {
      ipc::command("create_terminal", &create_command, ipc::app_handle(), pool, admission, live_sessions,
                   arg<std::string>("sessionId"), arg<std::string>("cwd"), optional_arg<std::string>("shell"),
                   optional_arg<std::string>("name"), optional_arg<std::vector<std::string>>("args")),
      ipc::command("list_terminals", &list_command, pool, arg<std::string>("sessionId")),
      ipc::command("send_terminal_input", &input_command, pool, admission, live_sessions, terminal_id,
                   arg<std::string>("data")),
      ipc::command("resize_terminal", &resize_command, pool, terminal_id, arg<std::uint16_t>("cols"),
                   arg<std::uint16_t>("rows")),
      ipc::command("close_terminal", &close_command, pool, terminal_id),
  };
  // Enters the pool as managed state. build_runs_subsystem looks up the same type without entering
  // it, so its build commands depend on this line too.
  subsystem.state = {ipc::managed_state<terminal::TerminalPool>("TerminalPool")};
  // Without this entry close_terminals would never be called, and the terminals would not be shut
  // down through the pool at exit.
  subsystem.exit = {{"shutdown_all_terminals", &close_terminals}};
  return subsystem;
}

}  // namespace qz::subsystems
