/*
 * Starts, stops and reports dev servers through a table of records keyed by project path. A start
 * clears away a stale server, wires up the output queue and the close watch, spawns the terminal,
 * stores the record and only then hands everything to a detached detection task. The table's lock
 * is held just for single lookups and edits, not across a shutdown or a spawn, so a record may
 * change in between; removal therefore checks the terminal id again. A failed shutdown leaves the
 * record in place, which keeps the session id needed for another try.
 */
#include "preview/dev_server_commands.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "preview/port_detection.hpp"
#include "preview/port_patterns.hpp"
#include "preview/preview_log.hpp"
#include "preview/preview_state.hpp"
#include "terminal/session_terminal_shutdown.hpp"
#include "terminal/terminal_admission.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_spawn.hpp"

namespace qz::preview {
namespace dev_server_commands_detail {

// Handed to the terminal spawn as a plain function; it converts the pattern match to the
// terminal's own type.
std::optional<terminal::DetectedDevServerPort> announce_port(std::string_view line) {
  auto found = detect_dev_server_port(line);
  if (!found) return std::nullopt;
  return terminal::DetectedDevServerPort{found->port, std::move(found->url)};
}

// Returns a copy, so the lock is released on return and the caller can await slow work without
// holding up other users of the table. The copy may be out of date by the time it is used.
boost::asio::awaitable<std::optional<DevServerInfo>> copy_record(PreviewState& preview,
                                                                 const std::string& project_path) {
  auto table = co_await preview.dev_servers->lock();
  auto found = table->find(project_path);
  if (found == table->end()) co_return std::nullopt;
  co_return found->second;
}

// The id check protects a newer server: if the record named terminal A when the shutdown began and
// names B now, it stays. Lookup and erase happen under one lock, so nothing can replace the record
// between them.
boost::asio::awaitable<void> remove_if_still(PreviewState& preview, const std::string& project_path,
                                             const std::string& terminal_id) {
  auto table = co_await preview.dev_servers->lock();
  if (auto found = table->find(project_path); found != table->end() && found->second.terminal_id == terminal_id) {
    table->erase(found);
  }
}

// Each output event's text (a JSON string, else the raw payload) into the queue.
shell::EventSubscription feed_output(const shell::ApplicationHandle& app, const std::string& terminal_id,
                                     const std::shared_ptr<AsyncQueue<std::string>>& output) {
  // The listener holds the queue weakly, so the subscription does not keep it alive; output
  // arriving after the last owner has let go is dropped.
  std::weak_ptr<AsyncQueue<std::string>> weak = output;
  return app.listen("terminal-output-" + terminal_id, [weak](const std::string& payload) {
    auto queue = weak.lock();
    if (!queue) return;
    auto text = json::decode_text<std::string>(payload);
    queue->push(text.has_value() ? std::move(*text) : payload);
  });
}

// Copies the pid out under the pool's lock. A terminal that is no longer in the pool gives none,
// as does one without a known pid.
boost::asio::awaitable<std::optional<std::uint32_t>> child_pid_of(terminal::TerminalPool& pool,
                                                                  const std::string& terminal_id) {
  auto terminals = co_await pool.terminals.lock();
  auto found = terminals->find(terminal_id);
  if (found == terminals->end()) co_return std::nullopt;
  co_return found->second->pid;
}

}  // namespace dev_server_commands_detail

boost::asio::awaitable<Result<std::string, std::string>> start_dev_server(shell::ApplicationHandle app,
                                                                          const worktree::WorkspaceWriteGate& admission,
                                                                          agents::LiveSessions& live_sessions,
                                                                          terminal::TerminalPool& pool,
                                                                          PreviewState& preview, DevServerStart start) {
  using namespace dev_server_commands_detail;
  const std::string session_id = dev_server_session_id(start.project_path);
  auto admitted = co_await terminal::await_worktree_lifecycle_for_terminal(start.project_path, session_id, admission,
                                                                           live_sessions);
  if (!admitted) co_return fail(std::move(admitted.error()));
  // Kept in a named local so that it lives in the coroutine frame across every await below, until
  // the function returns. A temporary would end the admission before the spawn.
  const auto guard = std::move(*admitted);

  // This check comes after the admission, which may have waited a while, so it sees the table as
  // it is now. A record in any other state falls through to the cleanup.
  if (auto live = co_await copy_record(preview, start.project_path); live && is_live_dev_server(live->status)) {
    co_return live->terminal_id;
  }
  if (auto stale = co_await copy_record(preview, start.project_path)) {
    QZ_LOG_INFO(kPreviewLogTarget, "[preview] Cleaning up stale dev server for {} (status: {}, terminal: {})",
                start.project_path, debug_name(stale->status), stale->terminal_id);
    // The shutdown goes by the stale record's session and must succeed before the record is
    // dropped or a new terminal is spawned; otherwise two servers could run for one project.
    auto stopped = co_await terminal::shutdown_session_terminals(pool, stale->synthetic_session_id);
    if (!stopped) {
      co_return fail("The previous dev server could not be stopped safely; its retryable state was retained: " +
                     stopped.error().display());
    }
    co_await remove_if_still(preview, start.project_path, stale->terminal_id);
  }

  // The detection listens before the terminal starts: a command that fails
  // at once (its port taken) prints its one line and closes immediately.
  const std::string terminal_id = ids::new_uuid_v4();
  auto output = std::make_shared<AsyncQueue<std::string>>();
  // The event name contains the terminal id, so the id has to be chosen here and passed to the
  // spawn; an id taken from the spawn's result would come too late to catch the first output.
  auto listener = feed_output(app, terminal_id, output);
  auto close_watch = watch_terminal_close(app, terminal_id);
  auto command = split_dev_command(start.dev_command);
  terminal::TerminalSpawnRequest request{.session_id = session_id,
                                         .cwd = start.project_path,
                                         .shell = std::move(command.program),
                                         .args = std::move(command.args),
                                         .detect_port = &announce_port,
                                         .terminal_id = terminal_id};
  auto created = co_await terminal::spawn_terminal(pool, app, std::move(request));
  if (!created) co_return fail(created.error().display());

  {
    // The record is stored only after a successful spawn, so a failed one leaves no entry, and
    // before the detection starts, since that task shares this table. The inner block releases the
    // lock before the pool is asked for the pid.
    auto table = co_await preview.dev_servers->lock();
    (*table)[start.project_path] = DevServerInfo{.terminal_id = terminal_id, .synthetic_session_id = session_id};
  }
  auto child_pid = co_await child_pid_of(pool, terminal_id);
  // The request takes over the queue, the listener and the close watch, and copies the rest,
  // because the detection goes on after this function's locals are gone. The child pid may be
  // empty; the detection is started all the same.
  PortDetectionRequest detection{.app = app,
                                 .project_path = start.project_path,
                                 .terminal_id = terminal_id,
                                 .expected_port = start.dev_port,
                                 .child_pid = child_pid,
                                 .dev_servers = preview.dev_servers,
                                 .output = std::move(output),
                                 .output_listener = std::move(listener),
                                 .close_watch = std::move(close_watch),
                                 .settings = preview.detection_settings,
                                 .tree_ports = {}};
  // Detached on this coroutine's own executor: the caller gets the terminal id without waiting for
  // a port to be found.
  rt::spawn_detached(co_await boost::asio::this_coro::executor, run_port_detection(std::move(detection)));
  QZ_LOG_INFO(kPreviewLogTarget, "Started dev server for {} (terminal: {}, session: {})", start.project_path,
              terminal_id, session_id);
  co_return terminal_id;
}

boost::asio::awaitable<Result<void, std::string>> stop_dev_server(terminal::TerminalPool& pool, PreviewState& preview,
                                                                  std::string project_path) {
  using namespace dev_server_commands_detail;
  auto record = co_await copy_record(preview, project_path);
  // No record counts as success, so stopping a project twice, or one that was never started, is
  // harmless.
  if (!record) co_return Result<void, std::string>{};
  auto stopped = co_await terminal::shutdown_session_terminals(pool, record->synthetic_session_id);
  if (!stopped) {
    co_return fail("Dev server shutdown could not be confirmed; retry state was retained: " +
                   stopped.error().display());
  }
  // A start may have stored a new record while the shutdown was awaited; matching on the copied
  // terminal id leaves that one alone.
  co_await remove_if_still(preview, project_path, record->terminal_id);
  QZ_LOG_INFO(kPreviewLogTarget, "Stopped dev server for {}", project_path);
  co_return Result<void, std::string>{};
}

// The path is taken by value because an awaitable runs only once it is awaited, when a caller's
// temporary string could already be gone. No record gives an empty result, not an error.
boost::asio::awaitable<std::optional<DevServerInfo>> dev_server_status(PreviewState& preview,
                                                                        std::string project_path) {
  co_return co_await dev_server_commands_detail::copy_record(preview, project_path);
}

}  // namespace qz::preview
