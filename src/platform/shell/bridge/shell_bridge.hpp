#pragma once
// ShellBridge: the loopback HTTP face of the shell, through which an
// interface page, a script or a test reaches the running core.
//
//   POST /ipc/<command>   invoke a command as the main window (or the window
//                         named by "X-Quillarbor-Window"); JSON body of named
//                         arguments, or raw bytes as application/octet-stream.
//                         200 resolved value, 422 rejection value, 404
//                         "Command <name> not found" (all JSON).
//   GET /events?window=   Server-Sent Events: every event delivered to that
//                         window (default "main"), one `data:` line each.
//   GET /windows          the window objects as JSON.
//   GET /…                the embedded interface assets ("/" is index.html).
//
// It is a loopback server (platform/loopback/http_server.hpp: 127.0.0.1 only,
// the access token as "Authorization: Bearer <token>" or "?token=" on GET, a
// Host of 127.0.0.1:<port> or localhost:<port>, its limits and time-outs).
// The token, port and URL are written to shell-bridge.json in the data
// directory; the file is removed when the bridge stops, if it still names
// this process (another instance on the same folder may have replaced it).
//
// An open event stream counts as an interface attached to its window
// (Window::note_interface_attached) until the stream closes.
//
// Everything runs on the main loop: connections are coroutines there and the
// dispatcher is called there. A call whose answer is pending holds no thread.
// The bridge becomes the application's event sink: `emit` from any thread
// writes the event to each matching event stream that is idle, from that
// thread and without waiting (so an event needs no trip to the loop), and
// queues what a stream's socket does not take at once for the stream's
// writer on the loop.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/loopback/server_options.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/event_payload_limit.hpp"
#include "platform/shell/shell_call.hpp"

namespace qz::shell {

class MainLoop;

// The bridge's own server limits: its largest IPC body is a saved transcript,
// and an interface page loads with the token in its URL.
[[nodiscard]] loopback::ServerOptions default_bridge_server_options();

struct BridgeOptions {
  // Where shell-bridge.json goes; empty writes no file.
  std::filesystem::path data_dir;
  // Port (0 lets the system choose), limits and time-outs of the server.
  loopback::ServerOptions server = default_bridge_server_options();
  // A comment line on quiet event streams, so dead peers are noticed.
  std::chrono::milliseconds event_keepalive{std::chrono::seconds(15)};
  // Unsent events one stream may hold before the stream is dropped as stuck:
  // room for four of the largest events (kMaxEventPayloadBytes), so a stream
  // that keeps up is never dropped for one of them.
  std::size_t max_event_backlog_bytes = 4 * kMaxEventPayloadBytes;
};

// What the bridge answers while the application is still being built.
struct StartupCalls {
  // The application as far as it exists: the state these calls read.
  ApplicationHandle app;
  // The commands answered before the application is built.
  std::vector<std::string> commands;
  // Takes exactly those commands.
  CallDispatcher dispatcher;
};

class ShellBridge {
 public:
  // Binds the port and creates the token; serves nothing yet, so a busy port
  // is found before the rest of the application is built. Fails with
  // "cannot listen on 127.0.0.1:<port>: <reason>".
  static Result<std::unique_ptr<ShellBridge>, IoError> listen(MainLoop& loop, BridgeOptions options);

  // Writes shell-bridge.json (when a data directory is given), becomes the
  // application's event sink and starts accepting on the loop. Call on the
  // loop thread or while the loop is not running; once. Fails when the file
  // cannot be written.
  Result<void> serve(ApplicationHandle app, CallDispatcher dispatcher);

  // Serves while the application is still being built, so that the
  // interface can load and ask what is known already: writes
  // shell-bridge.json and starts accepting at once. A call of one of
  // `early.commands` is answered now, through `early`; every other request
  // waits until complete_startup(), or has its connection closed when the
  // bridge stops first. Same threading rule and failure as serve().
  Result<void> serve_during_startup(StartupCalls early);

  // Hands the built application and its dispatcher over: the bridge becomes
  // the application's event sink and the waiting requests go on. On the loop
  // thread; once, after serve_during_startup().
  void complete_startup(ApplicationHandle app, CallDispatcher dispatcher);

  // listen() and serve() in one.
  static Result<std::unique_ptr<ShellBridge>> start(MainLoop& loop, ApplicationHandle app, CallDispatcher dispatcher,
                                                    BridgeOptions options);

  // Stops: see stop().
  ~ShellBridge();
  ShellBridge(const ShellBridge&) = delete;
  ShellBridge& operator=(const ShellBridge&) = delete;

  // Stops listening, closes every connection, detaches the event sink and
  // removes shell-bridge.json. Same threading rule as start(). Idempotent.
  void stop();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // "http://127.0.0.1:<port>/"
  [[nodiscard]] std::string url() const;
  // Empty when no data directory was given.
  [[nodiscard]] const std::filesystem::path& info_file() const;

  struct State;

 private:
  explicit ShellBridge(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace qz::shell
