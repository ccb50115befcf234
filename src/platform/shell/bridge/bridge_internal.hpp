#pragma once
// What the shell bridge's translation units share: its state and the pieces
// the routes are made of. Uses Beast: include only from those files.

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "platform/loopback/http_server.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"
#include "platform/shell/shell_call.hpp"
#include "platform/shell/window.hpp"

namespace qz::shell {

namespace bridge_detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

inline constexpr const char* kBridgeLogTarget = "quillarbor_lib::shell::bridge";

// One open event stream. Shared by its connection's coroutine and the read
// that notices the peer going away, which may complete after the stream ended.
struct BridgeEventSubscriber {
  BridgeEventSubscriber(asio::io_context& context, std::string window_label)
      : label(std::move(window_label)), wake(context) {}
  std::string label;
  std::deque<std::string> frames;
  std::size_t queued_bytes = 0;
  asio::steady_timer wake;
  bool dropped = false;
  std::array<char, 64> peer_bytes{};

  // An open stream is an interface attached to its window (when the window
  // exists) until the stream ends, its peer hangs up or the bridge stops.
  void attach_interface(std::shared_ptr<Window> window) {
    attached_window = std::move(window);
    if (attached_window) attached_window->note_interface_attached();
  }
  void detach_interface() {
    if (attached_window) attached_window->note_interface_detached();
    attached_window.reset();
  }
  std::shared_ptr<Window> attached_window;
};

}  // namespace bridge_detail

struct ShellBridge::State {
  State(MainLoop& loop, BridgeOptions bridge_options)
      : context(loop.context()),
        poster(loop.poster()),
        options(std::move(bridge_options)),
        startup_wait(context, boost::asio::steady_timer::time_point::max()) {}

  boost::asio::io_context& context;
  LoopPoster poster;
  BridgeOptions options;
  std::unique_ptr<loopback::LoopbackServer> server;
  ApplicationHandle app;
  CallDispatcher dispatcher;
  // While the application is being built: the calls answered meanwhile, and
  // the timer every other request waits on (cancelled when the start-up
  // completes or the bridge stops).
  bool starting = false;
  StartupCalls early;
  boost::asio::steady_timer startup_wait;
  std::filesystem::path info_file;
  bool serving = false;
  bool stopped = false;
  // Loop thread only.
  std::vector<bridge_detail::BridgeEventSubscriber*> subscribers;
};

namespace bridge_detail {

using BridgeState = ShellBridge::State;

// bridge_routes.cpp: answers one authenticated request.
asio::awaitable<bool> route_bridge_request(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection,
                                           loopback::Request& request, const loopback::RequestTarget& target);
loopback::Response bridge_json_response(const loopback::Request& request, http::status status,
                                        const json::Value& value);

// bridge_routes.cpp: while the application is being built, waits until it
// is; false when the bridge stops or the connection closes first.
asio::awaitable<bool> wait_for_startup(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection);

// bridge_ipc_call.cpp: runs one IPC call and produces its response.
asio::awaitable<loopback::Response> invoke_bridge_call(std::shared_ptr<BridgeState> state,
                                                       loopback::ServerConnection& connection,
                                                       loopback::Request& request, std::string_view command);

// bridge_event_stream.cpp: turns the connection into an event stream of one
// window until the peer goes away or the bridge stops.
asio::awaitable<void> serve_bridge_events(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection,
                                          std::string label);
// The application's event sink: posts each event to the loop and queues it
// on the matching streams.
std::shared_ptr<EventSink> make_bridge_event_sink(LoopPoster poster, std::weak_ptr<BridgeState> state);

}  // namespace bridge_detail
}  // namespace qz::shell
