// Live preview: the dev servers and preview windows.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agents/session_tables/live_sessions.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "preview/console_entry.hpp"
#include "preview/dev_server_commands.hpp"
#include "preview/preview_state.hpp"
#include "preview/preview_window.hpp"
#include "preview/screenshot.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {
namespace preview_subsystem_detail {

using preview::PreviewState;
using std::reference_wrapper;

// The shared services come in as reference_wrapper values, which are copied into the coroutine
// frame, so the objects behind them must outlive the whole start. The path, command and port are
// held by value and stay valid across suspension.
boost::asio::awaitable<Result<std::string, std::string>> start_command(
    shell::ApplicationHandle app, reference_wrapper<worktree::WorkspaceWriteGate> admission,
    reference_wrapper<agents::LiveSessions> live_sessions, reference_wrapper<terminal::TerminalPool> pool,
    reference_wrapper<PreviewState> preview, std::string project_path,
    std::optional<std::string> dev_command, std::optional<std::uint16_t> dev_port) {
  // An absent command or port is passed on as an empty optional; no default is filled in here.
  preview::DevServerStart start{
      .project_path = std::move(project_path), .dev_command = std::move(dev_command), .dev_port = dev_port};
  co_return co_await preview::start_dev_server(std::move(app), admission.get(), live_sessions.get(), pool.get(),
                                               preview.get(), std::move(start));
}

boost::asio::awaitable<Result<void, std::string>> stop_command(reference_wrapper<terminal::TerminalPool> pool,
                                                               reference_wrapper<PreviewState> preview,
                                                               std::string project_path) {
  co_return co_await preview::stop_dev_server(pool.get(), preview.get(), std::move(project_path));
}

// Success holds an optional: an empty one is a valid answer without server info, distinct from the
// error string.
boost::asio::awaitable<Result<std::optional<preview::DevServerInfo>, std::string>> status_command(
    reference_wrapper<PreviewState> preview, std::string project_path) {
  co_return co_await preview::dev_server_status(preview.get(), std::move(project_path));
}

boost::asio::awaitable<Result<std::vector<preview::ConsoleLogEntry>, std::string>> console_logs_command(
    reference_wrapper<PreviewState> preview) {
  // The guard from lock() is a temporary that lives to the end of this statement, so the reply is
  // built while the entries are locked. Nothing is awaited under the lock. Keeping a reference to
  // the entries in a separate statement would lose that protection.
  co_return preview.get().console_entries.lock()->entries();
}

boost::asio::awaitable<Result<void, std::string>> open_window_command(
    shell::ApplicationHandle app, reference_wrapper<PreviewState> preview, std::string url, std::string project_name,
    std::string project_path, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  // Caps a side at 16384 before the cast, so a huge unsigned value cannot turn into a negative
  // int: 4000000000 becomes 16384, while 800 stays 800. There is no lower bound, so 0 passes
  // through, and an absent value stays absent.
  auto size = [](std::optional<std::uint32_t> value) -> std::optional<int> {
    if (!value) return std::nullopt;
    return static_cast<int>(std::min<std::uint32_t>(*value, 16'384));
  };
  preview::PreviewOpenRequest request{.url = std::move(url),
                                      .project_name = std::move(project_name),
                                      .project_path = std::move(project_path),
                                      .width = size(width),
                                      .height = size(height)};
  co_return co_await preview::open_preview_window(std::move(app), preview.get(), std::move(request));
}

// The bool is part of a successful answer, so a caller has to look at it as well as at the error.
boost::asio::awaitable<Result<bool, std::string>> focus_window_command(reference_wrapper<PreviewState> preview) {
  co_return co_await preview::focus_preview_window(preview.get());
}

boost::asio::awaitable<Result<void, std::string>> refresh_command(reference_wrapper<PreviewState> preview) {
  co_return co_await preview::refresh_preview(preview.get());
}

boost::asio::awaitable<Result<void, std::string>> navigate_command(reference_wrapper<PreviewState> preview,
                                                                   std::string url) {
  co_return co_await preview::navigate_preview(preview.get(), std::move(url));
}

boost::asio::awaitable<Result<void, std::string>> close_window_command(shell::ApplicationHandle app,
                                                                       reference_wrapper<PreviewState> preview) {
  co_return co_await preview::close_preview_window(std::move(app), preview.get());
}

boost::asio::awaitable<Result<std::string, std::string>> screenshot_command(reference_wrapper<PreviewState> preview) {
  // The capture binds to the PreviewState itself and not to the wrapper. The closure runs through
  // run_blocking while this coroutine waits, so the state must stay alive until the screenshot
  // call has returned.
  auto capture = [&preview = preview.get()] { return preview::capture_preview_screenshot(preview); };
  auto captured = co_await rt::run_blocking(std::move(capture));
  // The capture fails with an error object of its own, while the reply carries a string, so its
  // display text is what the caller receives.
  if (!captured.has_value()) co_return fail(captured.error().display());
  co_return std::move(*captured);
}

// The browser of an open preview ends with the application; its profile goes with it.
boost::asio::awaitable<void> close_at_exit(shell::ApplicationHandle app) {
  // The hook is given only the application handle, so it looks the preview state up itself and
  // does nothing when none is registered. The result of the close is dropped, so a failed close is
  // not reported from here.
  if (auto* preview = app.state().try_get<PreviewState>()) {
    (void)co_await preview::close_preview_window(app, *preview);
  }
}

}  // namespace preview_subsystem_detail

// Each handler's parameters are filled by position from the descriptors that follow its function
// pointer: start_command has eight parameters and so needs eight descriptors in the same order.
// Adding or moving a parameter means changing both places.
ipc::Subsystem preview_subsystem() {
  using namespace preview_subsystem_detail;
  using ipc::arg;
  using ipc::optional_arg;
  using ipc::state;
  // Every command in the table takes this descriptor, and its type has to match the managed_state
  // registration further down.
  const auto preview_state = state<PreviewState>("state");
  // Shared by the start, stop, status and open commands, so the argument name is spelled once and
  // cannot drift between them.
  const auto project_path = arg<std::string>("projectPath");
  ipc::Subsystem subsystem{.name = "preview"};
  subsystem.commands = {
      ipc::command("start_dev_server", &start_command, ipc::app_handle(),
                   state<worktree::WorkspaceWriteGate>("workspaceWriteGate"),
                   state<agents::LiveSessions>("liveSessions"), state<terminal::TerminalPool>("terminals"),
                   preview_state, project_path, optional_arg<std::string>("devCommand"),
                   optional_arg<std::uint16_t>("devPort")),
      ipc::command("stop_dev_server", &stop_command, state<terminal::TerminalPool>("terminals"), preview_state,
                   project_path),
      ipc::command("get_dev_server_status", &status_command, preview_state, project_path),
      ipc::command("get_preview_console_logs", &console_logs_command, preview_state),
      ipc::command("open_preview_window", &open_window_command, ipc::app_handle(), preview_state,
                   arg<std::string>("url"), arg<std::string>("projectName"), project_path,
                   optional_arg<std::uint32_t>("width"), optional_arg<std::uint32_t>("height")),
      ipc::command("focus_preview_window", &focus_window_command, preview_state),
      ipc::command("refresh_preview", &refresh_command, preview_state),
      ipc::command("navigate_preview", &navigate_command, preview_state, arg<std::string>("url")),
      ipc::command("close_preview_window", &close_window_command, ipc::app_handle(), preview_state),
      ipc::command("capture_preview_screenshot", &screenshot_command, preview_state),
  };
  subsystem.state = {ipc::managed_state<PreviewState>("PreviewState")};
  // The exit hook needs a handler of its own because close_window_command also expects the preview
  // state as a parameter.
  subsystem.exit = {{"close_preview_window", &close_at_exit}};
  return subsystem;
}

}  // namespace qz::subsystems
