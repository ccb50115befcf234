// GET /events?window=<label>: a Server-Sent Events stream of one window, and
// the event sink that feeds such streams.

#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "platform/shell/bridge/bridge_internal.hpp"

namespace qz::shell::bridge_detail {

namespace {

namespace beast = boost::beast;

std::string bridge_event_frame(std::string_view event, const std::string& payload_json) {
  std::string frame = "data: {\"event\":";
  frame += json::to_string(json::Value(event));
  frame += ",\"payload\":";
  const std::size_t payload_at = frame.size();
  frame.reserve(payload_at + payload_json.size() + 8);
  frame += payload_json.empty() ? std::string_view("null") : std::string_view(payload_json);
  // Raw line breaks can only be whitespace between JSON tokens (inside strings
  // they are escaped), so flattening them keeps the value and the one-line
  // framing of the stream.
  for (std::size_t i = payload_at; i < frame.size(); ++i) {
    if (frame[i] == '\n' || frame[i] == '\r') frame[i] = ' ';
  }
  frame += "}\n\n";
  return frame;
}

// Writes what the socket takes of `bytes` at once, without waiting; how many
// bytes it took, or nullopt when the peer is gone.
std::optional<std::size_t> send_without_waiting(int socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (wrote > 0) {
      sent += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return std::nullopt;
  }
  return sent;
}

// Queues `frame` behind the stream's writer; false when it overflows the
// backlog and the stream is dropped. Under the outlets' lock.
bool queue_frame(EventStreamOutlet& outlet, std::string frame, std::size_t max_backlog_bytes) {
  if (outlet.queued_bytes + frame.size() > max_backlog_bytes) {
    // A reader that stopped reading would otherwise hold events forever.
    QZ_LOG_WARN(kBridgeLogTarget, "[shell] event stream of window {} is not reading; dropping it", outlet.label);
    outlet.dropped = true;
    return false;
  }
  outlet.queued_bytes += frame.size();
  outlet.frames.push_back(std::move(frame));
  return true;
}

// Hands `frames` (in order) to every open stream of `label` (every stream
// when empty). The writers to wake are added to `wake`.
void hand_frames_to_streams(EventStreamOutlets& streams, std::string_view label, const std::vector<std::string>& frames,
                            std::size_t max_backlog_bytes, std::vector<std::weak_ptr<BridgeEventSubscriber>>& wake) {
  std::lock_guard lock(streams.mutex);
  if (streams.stopped) return;
  for (const auto& [outlet, subscriber] : streams.open) {
    if (outlet->dropped || (!label.empty() && outlet->label != label)) continue;
    const bool writer_waits = !outlet->writing;
    std::size_t next = 0;
    if (writer_waits && outlet->frames.empty() && outlet->socket) {
      // The writer idles: the frames go out now, from this thread, and only
      // what the socket does not take waits for it.
      std::string joined;
      if (frames.size() > 1) {
        for (const auto& frame : frames) joined += frame;
      }
      const std::string_view all = frames.size() > 1 ? std::string_view(joined) : std::string_view(frames.front());
      const auto sent = send_without_waiting(outlet->socket.get(), all);
      if (!sent) {
        outlet->dropped = true;
      } else if (*sent < all.size()) {
        (void)queue_frame(*outlet, std::string(all.substr(*sent)), max_backlog_bytes);
      }
      next = frames.size();
    }
    for (; next < frames.size() && !outlet->dropped; ++next) {
      (void)queue_frame(*outlet, frames[next], max_backlog_bytes);
    }
    if (writer_waits && (outlet->dropped || !outlet->frames.empty())) wake.push_back(subscriber);
  }
}

class BridgeEventSink final : public EventSink {
 public:
  BridgeEventSink(LoopPoster poster, std::shared_ptr<EventStreamOutlets> streams, std::size_t max_backlog_bytes)
      : poster_(std::move(poster)), streams_(std::move(streams)), max_backlog_bytes_(max_backlog_bytes) {}

  void deliver(std::string_view target_label, std::string_view event, const std::string& payload_json) override {
    const std::vector<std::string> frames{bridge_event_frame(event, payload_json)};
    hand_over(target_label, frames);
  }

  // The frames of a batch go out in one write of each stream.
  void deliver_batch(std::vector<SinkEvent> events) override {
    std::vector<std::string> frames;
    std::string_view label;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i != 0 && events[i].target_label != label) {
        hand_over(label, frames);
        frames.clear();
      }
      label = events[i].target_label;
      frames.push_back(bridge_event_frame(events[i].event, events[i].payload_json));
    }
    if (!frames.empty()) hand_over(label, frames);
  }

 private:
  void hand_over(std::string_view label, const std::vector<std::string>& frames) {
    std::vector<std::weak_ptr<BridgeEventSubscriber>> wake;
    hand_frames_to_streams(*streams_, label, frames, max_backlog_bytes_, wake);
    if (wake.empty()) return;
    poster_.post([wake = std::move(wake)] {
      for (const auto& weak : wake) {
        if (auto subscriber = weak.lock()) subscriber->wake.cancel();
      }
    });
  }

  LoopPoster poster_;
  std::shared_ptr<EventStreamOutlets> streams_;
  std::size_t max_backlog_bytes_;
};

// The peer of an event stream sends nothing; a read that completes means it
// hung up (or misbehaves), so the stream ends at once instead of at the next
// failed write. That is what tells the window its interface went away.
void watch_for_hang_up(asio::ip::tcp::socket& socket, const std::shared_ptr<BridgeEventSubscriber>& subscriber,
                       std::shared_ptr<EventStreamOutlets> streams) {
  socket.async_read_some(asio::buffer(subscriber->peer_bytes),
                         [subscriber, streams](const beast::error_code& error, std::size_t) {
                           if (error == asio::error::operation_aborted) return;
                           {
                             std::lock_guard lock(streams->mutex);
                             subscriber->outlet->dropped = true;
                           }
                           subscriber->detach_interface();
                           subscriber->wake.cancel();
                         });
}

}  // namespace

std::shared_ptr<EventSink> make_bridge_event_sink(LoopPoster poster, std::shared_ptr<EventStreamOutlets> streams,
                                                  std::size_t max_backlog_bytes) {
  return std::make_shared<BridgeEventSink>(std::move(poster), std::move(streams), max_backlog_bytes);
}

asio::awaitable<void> serve_bridge_events(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection,
                                          std::string label) {
  auto& socket = connection.socket();
  auto subscriber = std::make_shared<BridgeEventSubscriber>(state->context, std::move(label), socket.native_handle());
  auto& outlet = *subscriber->outlet;
  auto& streams = *state->event_streams;
  // Subscribed before the head goes out (the outlet starts as written by
  // this writer, so events wait behind the head): a client that has read the
  // head misses no event emitted after that.
  state->subscribers.push_back(subscriber.get());
  {
    std::lock_guard lock(streams.mutex);
    streams.open.push_back({subscriber->outlet, subscriber});
  }
  struct Unsubscribe {
    BridgeState& state;
    const std::shared_ptr<BridgeEventSubscriber>& subscriber;
    asio::ip::tcp::socket& socket;
    ~Unsubscribe() {
      {
        // No sink writes to the socket once this returns, before it closes.
        std::lock_guard lock(state.event_streams->mutex);
        std::erase_if(state.event_streams->open,
                      [&](const EventStreamOutlets::Open& open) { return open.outlet == subscriber->outlet; });
      }
      std::erase(state.subscribers, subscriber.get());
      subscriber->detach_interface();
      beast::error_code ignored;
      socket.cancel(ignored);  // ends the hang-up watch
    }
  } unsubscribe{*state, subscriber, socket};
  subscriber->attach_interface(state->app.get_window(subscriber->label));

  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Connection: close\r\n"
      "\r\n"
      ": connected\n\n";
  connection.set_deadline(state->options.server.transfer_timeout);
  if (auto [error, written] = co_await asio::async_write(socket, asio::buffer(kHead), loopback::kUseTuple); error) {
    co_return;
  }
  connection.clear_deadline();
  watch_for_hang_up(socket, subscriber, state->event_streams);

  // A connection the server closed (its socket is shut) ends the stream
  // here, which lets go of the sink's descriptor of it too.
  while (!state->stopped && !connection.is_stopping() && socket.is_open()) {
    std::string batch;
    bool dropped = false;
    {
      std::lock_guard lock(streams.mutex);
      dropped = outlet.dropped;
      for (auto& frame : outlet.frames) batch += frame;
      outlet.frames.clear();
      outlet.queued_bytes = 0;
      // Nothing queued: the sink may write while this writer waits.
      outlet.writing = !batch.empty();
    }
    if (dropped) break;
    if (batch.empty()) {
      subscriber->wake.expires_after(state->options.event_keepalive);
      connection.park_on(&subscriber->wake);
      auto [waited] = co_await subscriber->wake.async_wait(loopback::kUseTuple);
      connection.park_on(nullptr);
      if (state->stopped || connection.is_stopping() || !socket.is_open()) break;
      if (waited) continue;  // woken by an event, a drop or the stop
      {
        std::lock_guard lock(streams.mutex);
        if (outlet.dropped || !outlet.frames.empty()) continue;
        outlet.writing = true;
      }
      batch = ": keep-alive\n\n";
    }
    connection.set_deadline(state->options.server.transfer_timeout);
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(batch), loopback::kUseTuple);
    connection.clear_deadline();
    if (error) break;
  }
}

}  // namespace qz::shell::bridge_detail
