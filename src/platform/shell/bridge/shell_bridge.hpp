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
// It listens on 127.0.0.1 only; every request needs the access token
// ("Authorization: Bearer <token>", or "?token=" on GET) and a Host of
// 127.0.0.1:<port> or localhost:<port>. The token, port and URL are written to
// shell-bridge.json in the data directory and that file is removed again when
// the bridge stops.
//
// Everything runs on the main loop: connections are coroutines there and the
// dispatcher is called there. A call whose answer is pending holds no thread.
// The bridge becomes the application's event sink: `emit` from any thread is
// posted to the loop and written to the matching event streams.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/shell_call.hpp"

namespace qz::shell {

class MainLoop;

struct BridgeOptions {
  // Where shell-bridge.json goes; empty writes no file.
  std::filesystem::path data_dir;
  // 0 lets the system choose.
  std::uint16_t port = 0;
  // The largest IPC body the interface sends is a saved transcript.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  std::size_t max_header_bytes = std::size_t{64} << 10;
  // From accepting a connection to the end of its first request's headers.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // Between requests on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // For reading one request body and for writing one response or event batch.
  std::chrono::milliseconds transfer_timeout{std::chrono::seconds(60)};
  // Open connections (event streams included); more are refused with 503.
  std::size_t max_connections = 256;
  // A comment line on quiet event streams, so dead peers are noticed.
  std::chrono::milliseconds event_keepalive{std::chrono::seconds(15)};
  // Unsent events one stream may hold before the stream is dropped as stuck.
  std::size_t max_event_backlog_bytes = std::size_t{32} << 20;
};

class ShellBridge {
 public:
  // Binds, creates the token, writes shell-bridge.json (when a data directory
  // is given) and starts accepting on `loop`. Call on the loop thread or while
  // the loop is not running. Fails when the port cannot be bound or the file
  // cannot be written.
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
