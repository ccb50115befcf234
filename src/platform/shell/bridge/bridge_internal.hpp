#pragma once
// What the shell bridge's translation units share: its state and the pieces
// the routes are made of. Uses Beast: include only from those files.

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>

#include "core/json/value.hpp"
#include "platform/fs/unique_fd.hpp"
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

// What the event sink and one event stream's writer share: the frames not
// yet written and who writes. Under EventStreamOutlets::mutex.
struct EventStreamOutlet {
  // The sink writes through a descriptor of its own for the stream's socket,
  // so a close of the connection's (by the server, on the loop) can never
  // leave it writing to a reused descriptor number; without one (the copy
  // failed) the writer writes everything.
  EventStreamOutlet(std::string window_label, int socket_fd)
      : label(std::move(window_label)), socket(::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0)) {}
  const std::string label;
  const fs::UniqueFd socket;
  std::deque<std::string> frames;
  std::size_t queued_bytes = 0;
  // The writer on the loop writes (or has yet to write the stream's head):
  // the sink only queues. Clear while the writer waits with nothing queued.
  bool writing = true;
  bool dropped = false;
};

struct BridgeEventSubscriber;

// The open event streams as the event sink sees them, from any thread. While
// a stream's writer waits with nothing queued, the sink writes an event's
// frame to the socket itself, without waiting (only what the socket takes at
// once), so the event needs no trip to the loop; what does not fit is queued
// and the writer woken. The socket is written by one party at a time: by the
// sink under `mutex`, by the writer while its outlet's `writing` is set.
// `mutex` is a leaf: nothing else is taken under it, the loop is posted to
// after it is released.
struct EventStreamOutlets {
  struct Open {
    std::shared_ptr<EventStreamOutlet> outlet;
    // The stream's writer, woken on the loop.
    std::weak_ptr<BridgeEventSubscriber> subscriber;
  };
  std::mutex mutex;
  bool stopped = false;
  std::vector<Open> open;
};

// One open event stream. Shared by its connection's coroutine and the read
// that notices the peer going away, which may complete after the stream ended.
struct BridgeEventSubscriber {
  BridgeEventSubscriber(asio::io_context& context, std::string window_label, int socket_fd)
      : label(window_label), outlet(std::make_shared<EventStreamOutlet>(std::move(window_label), socket_fd)),
        wake(context) {}
  std::string label;
  std::shared_ptr<EventStreamOutlet> outlet;
  asio::steady_timer wake;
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

// The answer of one IPC call, filled from whichever thread answers.
struct BridgeAnswerSlot {
  std::mutex mutex;
  std::optional<CallOutcome> outcome;
  std::weak_ptr<asio::steady_timer> wake;  // set while the connection waits
};

// Slots of answered calls, kept for the next calls rather than made anew for
// each. A slot comes back only once nothing else holds it (its answer
// function is gone), so no late answer can reach the call that takes it
// next. Loop thread only.
class SpareAnswerSlots {
 public:
  [[nodiscard]] std::shared_ptr<BridgeAnswerSlot> take() {
    if (spare_.empty()) return std::make_shared<BridgeAnswerSlot>();
    auto slot = std::move(spare_.back());
    spare_.pop_back();
    return slot;
  }
  void give_back(std::shared_ptr<BridgeAnswerSlot> slot) {
    if (slot.use_count() != 1 || spare_.size() >= kKept) return;
    {
      std::lock_guard lock(slot->mutex);
      slot->outcome.reset();
      slot->wake.reset();
    }
    spare_.push_back(std::move(slot));
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::vector<std::shared_ptr<BridgeAnswerSlot>> spare_;
};

// A call handed to the dispatcher: its response when it is known at once,
// else the slot its answer will fill.
struct BridgeCallStart {
  std::optional<loopback::Response> answered;
  std::shared_ptr<BridgeAnswerSlot> pending;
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
  bridge_detail::SpareAnswerSlots spare_answer_slots;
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
  // Shared with the event sink.
  std::shared_ptr<bridge_detail::EventStreamOutlets> event_streams =
      std::make_shared<bridge_detail::EventStreamOutlets>();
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

// bridge_ipc_call.cpp: hands one IPC call to the dispatcher; its response,
// or the slot to wait on when the answer is still to come.
BridgeCallStart start_bridge_call(BridgeState& state, loopback::Request& request, std::string_view command);
// The response of a call whose answer was still to come, once it is there.
asio::awaitable<loopback::Response> await_bridge_answer(std::shared_ptr<BridgeState> state,
                                                        loopback::ServerConnection& connection,
                                                        const loopback::Request& request,
                                                        std::shared_ptr<BridgeAnswerSlot> slot);

// bridge_event_stream.cpp: turns the connection into an event stream of one
// window until the peer goes away or the bridge stops.
asio::awaitable<void> serve_bridge_events(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection,
                                          std::string label);
// The application's event sink: hands each event to the matching streams
// (EventStreamOutlets), from the emitting thread.
std::shared_ptr<EventSink> make_bridge_event_sink(LoopPoster poster, std::shared_ptr<EventStreamOutlets> streams,
                                                  std::size_t max_backlog_bytes);

}  // namespace bridge_detail
}  // namespace qz::shell
