// GET /events?window=<label>: a Server-Sent Events stream of one window, and
// the event sink that feeds such streams.

#include <boost/asio/write.hpp>

#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "platform/shell/bridge/bridge_internal.hpp"

namespace qz::shell::bridge_detail {

namespace {

namespace beast = boost::beast;

std::string bridge_event_frame(std::string_view event, const std::string& payload_json) {
  std::string payload = payload_json.empty() ? std::string("null") : payload_json;
  // Raw line breaks can only be whitespace between JSON tokens (inside strings
  // they are escaped), so flattening them keeps the value and the one-line
  // framing of the stream.
  for (char& c : payload) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string frame = "data: {\"event\":";
  frame += json::to_string(json::Value(event));
  frame += ",\"payload\":";
  frame += payload;
  frame += "}\n\n";
  return frame;
}

void bridge_deliver_event(BridgeState& state, std::string_view label, std::string_view event,
                          const std::string& payload_json) {
  if (state.stopped || state.subscribers.empty()) return;
  const std::string frame = bridge_event_frame(event, payload_json);
  for (auto* subscriber : state.subscribers) {
    if (subscriber->dropped || (!label.empty() && subscriber->label != label)) continue;
    if (subscriber->queued_bytes + frame.size() > state.options.max_event_backlog_bytes) {
      // A reader that stopped reading would otherwise hold events forever.
      QZ_LOG_WARN(kBridgeLogTarget, "[shell] event stream of window {} is not reading; dropping it",
                  subscriber->label);
      subscriber->dropped = true;
    } else {
      subscriber->frames.push_back(frame);
      subscriber->queued_bytes += frame.size();
    }
    subscriber->wake.cancel();
  }
}

class BridgeEventSink final : public EventSink {
 public:
  BridgeEventSink(LoopPoster poster, std::weak_ptr<BridgeState> state)
      : poster_(std::move(poster)), state_(std::move(state)) {}

  void deliver(std::string_view target_label, std::string_view event, const std::string& payload_json) override {
    poster_.post([state = state_, label = std::string(target_label), event = std::string(event),
                  payload = payload_json] {
      if (auto locked = state.lock()) bridge_deliver_event(*locked, label, event, payload);
    });
  }

  // One task on the loop for the whole batch, so its frames go out in one
  // write of each stream.
  void deliver_batch(std::vector<SinkEvent> events) override {
    poster_.post([state = state_, events = std::move(events)] {
      auto locked = state.lock();
      if (!locked) return;
      for (const auto& e : events) bridge_deliver_event(*locked, e.target_label, e.event, e.payload_json);
    });
  }

 private:
  LoopPoster poster_;
  std::weak_ptr<BridgeState> state_;
};

// The peer of an event stream sends nothing; a read that completes means it
// hung up (or misbehaves), so the stream ends at once instead of at the next
// failed write. That is what tells the window its interface went away.
void watch_for_hang_up(asio::ip::tcp::socket& socket, const std::shared_ptr<BridgeEventSubscriber>& subscriber) {
  socket.async_read_some(asio::buffer(subscriber->peer_bytes),
                         [subscriber](const beast::error_code& error, std::size_t) {
                           if (error == asio::error::operation_aborted) return;
                           subscriber->dropped = true;
                           subscriber->detach_interface();
                           subscriber->wake.cancel();
                         });
}

}  // namespace

std::shared_ptr<EventSink> make_bridge_event_sink(LoopPoster poster, std::weak_ptr<BridgeState> state) {
  return std::make_shared<BridgeEventSink>(std::move(poster), std::move(state));
}

asio::awaitable<void> serve_bridge_events(std::shared_ptr<BridgeState> state, loopback::ServerConnection& connection,
                                          std::string label) {
  // Subscribed before the head goes out: a client that has read the head
  // misses no event emitted after that.
  auto subscriber = std::make_shared<BridgeEventSubscriber>(state->context, std::move(label));
  state->subscribers.push_back(subscriber.get());
  auto& socket = connection.socket();
  struct Unsubscribe {
    BridgeState& state;
    BridgeEventSubscriber* subscriber;
    asio::ip::tcp::socket& socket;
    ~Unsubscribe() {
      std::erase(state.subscribers, subscriber);
      subscriber->detach_interface();
      beast::error_code ignored;
      socket.cancel(ignored);  // ends the hang-up watch
    }
  } unsubscribe{*state, subscriber.get(), socket};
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
  watch_for_hang_up(socket, subscriber);

  while (!state->stopped && !connection.is_stopping() && !subscriber->dropped) {
    std::string batch;
    if (subscriber->frames.empty()) {
      subscriber->wake.expires_after(state->options.event_keepalive);
      connection.park_on(&subscriber->wake);
      auto [waited] = co_await subscriber->wake.async_wait(loopback::kUseTuple);
      connection.park_on(nullptr);
      if (state->stopped || connection.is_stopping() || subscriber->dropped) break;
      if (waited || !subscriber->frames.empty()) continue;  // woken by an event
      batch = ": keep-alive\n\n";
    } else {
      for (auto& frame : subscriber->frames) batch += frame;
      subscriber->frames.clear();
      subscriber->queued_bytes = 0;
    }
    connection.set_deadline(state->options.server.transfer_timeout);
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(batch), loopback::kUseTuple);
    connection.clear_deadline();
    if (error) break;
  }
}

}  // namespace qz::shell::bridge_detail
