#include "platform/shell/bridge/shell_bridge.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "core/app_error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "platform/shell/asset_bundle.hpp"
#include "platform/shell/bridge/bridge_http.hpp"
#include "platform/shell/bridge/bridge_info_file.hpp"
#include "platform/shell/main_loop.hpp"

namespace qz::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Named (not anonymous) because ShellBridge::State holds these types.
namespace bridge_server_detail {

constexpr const char* kBridgeLogTarget = "quillarbor_lib::shell::bridge";
// Makes an awaited operation return its error code as the first element of a tuple instead of
// throwing. A failed read or write is therefore an ordinary value to test, and an exception
// leaving a connection comes from something else, such as a command.
constexpr auto kBridgeUseTuple = asio::as_tuple(asio::use_awaitable);

// What one open connection exposes to stop(): its stream, and the timer it is
// parked on while it waits for a command's answer or for events.
struct BridgeLiveConnection {
  beast::tcp_stream* stream = nullptr;
  // Null except during the wait itself. Closing the stream does not end a wait on a timer, so
  // stop() needs this pointer to wake the coroutine.
  asio::steady_timer* parked_on = nullptr;
};

// One open event stream, owned by its connection's coroutine.
struct BridgeEventSubscriber {
  std::string label;
  std::deque<std::string> frames;
  // The sum of the sizes of the strings in frames. The two change together, since the backlog
  // limit is tested against this number alone.
  std::size_t queued_bytes = 0;
  asio::steady_timer* wake = nullptr;
  // Once set it stays set: no more frames are queued, and the stream's coroutine leaves its loop
  // the next time it looks.
  bool dropped = false;
};

// The answer of one IPC call, filled from whichever thread answers.
struct BridgeAnswerSlot {
  // Guards both fields below. The connection sets parked in the same locked step that finds no
  // outcome, and the answer stores its outcome in the same locked step that reads parked, so one
  // side always notices the other.
  std::mutex mutex;
  std::optional<CallOutcome> outcome;
  bool parked = false;  // the connection waits for a wake-up
};

}  // namespace bridge_server_detail

using namespace bridge_server_detail;

// Held by the bridge object and by the accept and connection coroutines, so it outlives the
// ShellBridge until the last of them has unwound. The context is only a reference: the main loop
// has to outlive all of them.
struct ShellBridge::State {
  State(MainLoop& loop, ApplicationHandle app_handle, CallDispatcher call_dispatcher, BridgeOptions bridge_options)
      : context(loop.context()),
        poster(loop.poster()),
        app(std::move(app_handle)),
        dispatcher(std::move(call_dispatcher)),
        options(std::move(bridge_options)),
        acceptor(context) {}

  asio::io_context& context;
  LoopPoster poster;
  ApplicationHandle app;
  CallDispatcher dispatcher;
  BridgeOptions options;
  tcp::acceptor acceptor;
  // The port really bound, which differs from options.port when that is 0. It is 0 until start()
  // has the acceptor listening.
  std::uint16_t port = 0;
  std::string token;
  // Stays empty when no data directory is configured or the file was not written; stop() then has
  // nothing to remove.
  std::filesystem::path info_file;
  std::string info_text;
  bool stopped = false;
  // Loop thread only. Counted from the accept on, before a connection's
  // coroutine first runs, so the cap holds under a burst of connects.
  std::size_t open_connections = 0;
  // Raw pointers into coroutine frames. Each is taken out by a guard in the same frame, so an
  // entry never outlives what it points to.
  std::unordered_set<BridgeLiveConnection*> connections;
  std::vector<BridgeEventSubscriber*> subscribers;
};

namespace {

using BridgeState = ShellBridge::State;

void bridge_rethrow(std::exception_ptr error) {
  // A panic inside a connection (a synchronous command is run from there) must
  // end the main loop the way it would end any other main-thread task.
  if (error) std::rethrow_exception(error);
}

// Keeps a connection listed for stop() exactly as long as this object lives. The destructor runs
// on a plain return, on an exception and when a suspended frame is destroyed, so no exit path has
// to remember the removal.
class BridgeConnectionRegistration {
 public:
  BridgeConnectionRegistration(BridgeState& state, BridgeLiveConnection& live) : state_(state), live_(live) {
    state_.connections.insert(&live_);
  }
  ~BridgeConnectionRegistration() { state_.connections.erase(&live_); }
  BridgeConnectionRegistration(const BridgeConnectionRegistration&) = delete;
  BridgeConnectionRegistration& operator=(const BridgeConnectionRegistration&) = delete;

 private:
  BridgeState& state_;
  BridgeLiveConnection& live_;
};

// Holds one place under the connection cap for as long as its coroutine
// frame exists (the frame owns it from creation, even if it never runs).
class BridgeConnectionTicket {
 public:
  explicit BridgeConnectionTicket(std::shared_ptr<BridgeState> state) : state_(std::move(state)) {
    ++state_->open_connections;
  }
  // Moving leaves the source's pointer null, and the destructor tests for that. A ticket passed
  // into a coroutine frame is therefore counted down once, not once for each object it passed
  // through.
  BridgeConnectionTicket(BridgeConnectionTicket&& other) noexcept = default;
  BridgeConnectionTicket& operator=(BridgeConnectionTicket&&) = delete;
  ~BridgeConnectionTicket() {
    if (state_) --state_->open_connections;
  }
  [[nodiscard]] const std::shared_ptr<BridgeState>& state() const { return state_; }

 private:
  std::shared_ptr<BridgeState> state_;
};

// Builds one server-sent event. Event tick with an empty payload becomes data:
// {"event":"tick","payload":null} followed by a blank line, which is what ends an event for the
// reader. The payload is inserted as it is and so must already be JSON; the name is encoded here.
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

// Runs on the loop thread. An empty label reaches every stream, any other only the streams of that
// window. The frame is built once and copied into each matching queue.
void bridge_deliver_event(BridgeState& state, std::string_view label, std::string_view event,
                          const std::string& payload_json) {
  if (state.stopped || state.subscribers.empty()) return;
  const std::string frame = bridge_event_frame(event, payload_json);
  for (auto* subscriber : state.subscribers) {
    if (subscriber->dropped || (!label.empty() && subscriber->label != label)) continue;
    // The new frame counts too. With a limit of 100 and 80 bytes queued, a frame of 20 still fits
    // and one of 21 drops the stream. A single frame above the limit drops even a stream with an
    // empty queue.
    if (subscriber->queued_bytes + frame.size() > state.options.max_event_backlog_bytes) {
      // A reader that stopped reading would otherwise hold events forever.
      QZ_LOG_WARN(kBridgeLogTarget, "[shell] event stream of window {} is not reading; dropping it",
                  subscriber->label);
      subscriber->dropped = true;
    } else {
      subscriber->frames.push_back(frame);
      subscriber->queued_bytes += frame.size();
    }
    // Needed in both cases: to send the new frame, or to let a dropped stream end. If the
    // coroutine is busy writing, nothing waits on the timer and this does nothing; the coroutine
    // looks at its queue again before it next waits.
    subscriber->wake->cancel();
  }
}

// Carries events from the emitting thread to the loop. It holds the state weakly, so a sink that
// is still referenced somewhere does not keep the bridge's state alive, and an event that arrives
// after the state is gone is discarded.
class BridgeEventSink final : public EventSink {
 public:
  BridgeEventSink(LoopPoster poster, std::weak_ptr<BridgeState> state)
      : poster_(std::move(poster)), state_(std::move(state)) {}

  void deliver(std::string_view target_label, std::string_view event, const std::string& payload_json) override {
    // The arguments are views and references good only for the duration of this call, while the
    // posted function runs later, so it takes copies.
    poster_.post([state = state_, label = std::string(target_label), event = std::string(event),
                  payload = payload_json] {
      if (auto locked = state.lock()) bridge_deliver_event(*locked, label, event, payload);
    });
  }

 private:
  LoopPoster poster_;
  std::weak_ptr<BridgeState> state_;
};

// --- responses ---------------------------------------------------------------

using BridgeRequest = http::request<http::string_body>;
using BridgeResponse = http::response<http::string_body>;

BridgeResponse bridge_response(const BridgeRequest& request, http::status status, std::string_view content_type,
                               std::string body) {
  BridgeResponse response(status, request.version());
  response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  // Page URLs may carry the token; never hand them on.
  response.set("Referrer-Policy", "no-referrer");
  response.body() = std::move(body);
  return response;
}

BridgeResponse bridge_text_response(const BridgeRequest& request, http::status status, std::string_view text) {
  return bridge_response(request, status, "text/plain; charset=utf-8", std::string(text) + "\n");
}

BridgeResponse bridge_json_response(const BridgeRequest& request, http::status status, const json::Value& value) {
  return bridge_response(request, status, "application/json", json::to_string(value));
}

template <class Body>
asio::awaitable<bool> bridge_write(BridgeState& state, beast::tcp_stream& stream, http::response<Body>& response,
                                   bool keep_alive) {
  // A response written during shutdown announces the close, whatever the client asked for. The
  // body must be complete by now, because prepare_payload derives the length header from it. The
  // deadline covers the whole write, and the result tells the caller whether the connection can
  // still be used.
  response.keep_alive(keep_alive && !state.stopped);
  response.prepare_payload();
  stream.expires_after(state.options.transfer_timeout);
  auto [error, written] = co_await http::async_write(stream, response, kBridgeUseTuple);
  (void)written;
  co_return !error;
}

// Answers a request whose body was not read, then ends the connection: the
// unread body makes the stream unusable for another request.
asio::awaitable<void> bridge_refuse(BridgeState& state, beast::tcp_stream& stream, BridgeResponse response) {
  co_await bridge_write(state, stream, response, false);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// --- routes ------------------------------------------------------------------

json::Value bridge_windows_json(const ApplicationHandle& app) {
  json::Array windows;
  for (const auto& window : app.windows()) {
    // Read once, so that the four numbers below describe the same rectangle.
    const auto bounds = window->bounds();
    windows.emplace_back(json::Object{
        {"label", json::Value(window->label())},
        {"visible", json::Value(window->is_visible())},
        {"focused", json::Value(window->is_focused())},
        {"maximized", json::Value(window->is_maximized())},
        {"nativeChrome", json::Value(window->has_native_chrome())},
        {"bounds", json::Value(json::Object{{"x", json::Value(bounds.x)},
                                            {"y", json::Value(bounds.y)},
                                            {"width", json::Value(bounds.width)},
                                            {"height", json::Value(bounds.height)}})},
    });
  }
  return json::Value(std::move(windows));
}

// Compares the bare media type: "Application/Octet-Stream ; x=1" is cut at the semicolon, loses
// its trailing space and matches without regard to case. A missing header gives an empty string,
// which does not match, so the body is then treated as JSON.
bool bridge_is_bytes_body(const BridgeRequest& request) {
  std::string_view type = request[http::field::content_type];
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return beast::iequals(type, "application/octet-stream");
}

// Runs one IPC call and produces its response. Waits for the answer without
// holding the thread: the answer function only stores the outcome and posts a
// wake-up for the parked connection.
asio::awaitable<BridgeResponse> bridge_invoke(std::shared_ptr<BridgeState> state, BridgeLiveConnection& live,
                                              BridgeRequest& request, std::string command) {
  CallPayload payload;
  if (bridge_is_bytes_body(request)) {
    const auto& body = request.body();
    payload = CallBytes(body.begin(), body.end());
  } else if (request.body().empty()) {
    // A command without arguments may be posted with no body at all; it sees the same payload as
    // for {}.
    payload = json::Value(json::Object{});
  } else {
    // A web view's parser keeps the last of repeated keys; so does this one.
    auto parsed = json::parse(request.body());
    if (!parsed.has_value()) {
      co_return bridge_json_response(request, http::status::bad_request,
                                     json::Value(fmt::format("invalid JSON body: {}", parsed.error().display())));
    }
    payload = std::move(*parsed);
  }

  std::string label = "main";
  if (auto header = request.find("X-Quillarbor-Window"); header != request.end()) {
    label = std::string(header->value());
  }

  // Shared with the answer function, which may be called long after this connection has ended and
  // still needs somewhere to store its outcome.
  auto slot = std::make_shared<BridgeAnswerSlot>();
  // Set to the end of time, so only a cancel ends the wait. This coroutine holds the one lasting
  // reference; the answer function has a weak one and finds nothing once the connection is gone.
  auto wake = std::make_shared<asio::steady_timer>(state->context, asio::steady_timer::time_point::max());
  CallAnswer answer = [slot, weak_wake = std::weak_ptr<asio::steady_timer>(wake),
                       poster = state->poster](CallOutcome outcome) {
    bool parked = false;
    {
      std::lock_guard lock(slot->mutex);
      // The first answer wins. A second one is ignored, as the connection may already be reading
      // the stored outcome.
      if (slot->outcome.has_value()) return;
      slot->outcome = std::move(outcome);
      parked = slot->parked;
    }
    // The timer is touched on the loop thread only, and only while its
    // connection still exists.
    if (parked) {
      poster.post([weak_wake] {
        if (auto timer = weak_wake.lock()) timer->cancel();
      });
    }
  };

  std::string command_for_reply = command;
  // The dispatcher may call the answer function before it returns. The outcome is then already in
  // the slot and the loop below ends without waiting.
  bool known = state->dispatcher(ShellCall{std::move(command), std::move(payload), CallingWebview{label, state->app}},
                                 std::move(answer));
  if (!known) {
    co_return bridge_json_response(request, http::status::not_found,
                                   json::Value(fmt::format("Command {} not found", command_for_reply)));
  }

  // No wake-up is lost between the unlock and the wait: an answer that comes in the gap posts its
  // cancel to the loop, and the loop cannot run it before this coroutine suspends. A wake-up that
  // finds no outcome goes round and waits again.
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->outcome.has_value()) break;
      slot->parked = true;
    }
    live.parked_on = wake.get();
    auto [ignored] = co_await wake->async_wait(kBridgeUseTuple);
    (void)ignored;
    live.parked_on = nullptr;
    if (state->stopped) co_return bridge_text_response(request, http::status::service_unavailable, "Shutting down");
  }
  std::lock_guard lock(slot->mutex);
  auto& outcome = *slot->outcome;
  if (outcome.has_value()) co_return bridge_json_response(request, http::status::ok, *outcome);
  // A command that ran and failed gives 422 with its error as JSON, which a client can tell from
  // 400 for an unreadable body and 404 for an unknown command.
  co_return bridge_json_response(request, http::status::unprocessable_entity, outcome.error());
}

// Turns the connection into an event stream of one window until the peer
// goes away or the bridge stops.
asio::awaitable<void> bridge_serve_events(std::shared_ptr<BridgeState> state, beast::tcp_stream& stream,
                                          BridgeLiveConnection& live, std::string label) {
  // Subscribed before the head goes out: a client that has read the head
  // misses no event emitted after that.
  asio::steady_timer wake(state->context);
  BridgeEventSubscriber subscriber{std::move(label), {}, 0, &wake, false};
  state->subscribers.push_back(&subscriber);
  // The list holds a pointer into this frame, so it has to be cleared on every way out, including
  // a failed write of the head. Declared after the subscriber and its timer, this is destroyed
  // before them.
  struct Unsubscribe {
    BridgeState& state;
    BridgeEventSubscriber* subscriber;
    ~Unsubscribe() { std::erase(state.subscribers, subscriber); }
  } unsubscribe{*state, &subscriber};

  // Without a Content-Length, the body lasts until the connection closes. The last line starts
  // with a colon, which makes it a comment that event stream readers skip; it gives them some body
  // bytes at once.
  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Connection: close\r\n"
      "\r\n"
      ": connected\n\n";
  stream.expires_after(state->options.transfer_timeout);
  if (auto [error, written] = co_await asio::async_write(stream, asio::buffer(kHead), kBridgeUseTuple); error) {
    co_return;
  }

  while (!state->stopped && !subscriber.dropped) {
    std::string batch;
    // Frames that arrived during the previous write are found here without waiting. Only an empty
    // queue leads to the timer, which then ends either by a cancel or by the keep-alive interval
    // running out.
    if (subscriber.frames.empty()) {
      wake.expires_after(state->options.event_keepalive);
      live.parked_on = &wake;
      auto [waited] = co_await wake.async_wait(kBridgeUseTuple);
      live.parked_on = nullptr;
      if (state->stopped || subscriber.dropped) break;
      // An error here means the timer was cancelled. The second test covers an event queued just
      // as the timer ran out: there was no wait left to cancel, but its frame must go out instead
      // of a keep-alive.
      if (waited || !subscriber.frames.empty()) continue;  // woken by an event
      batch = ": keep-alive\n\n";
    } else {
      // Everything queued goes out in one write. The count is reset before that write, so bytes
      // being sent no longer count against the limit: with a limit of 100, 90 bytes may be on
      // their way while another 100 queue up.
      for (auto& frame : subscriber.frames) batch += frame;
      subscriber.frames.clear();
      subscriber.queued_bytes = 0;
    }
    stream.expires_after(state->options.transfer_timeout);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(batch), kBridgeUseTuple);
    if (error) break;
  }
}

// Handles the requests of one connection in turn. The ticket is a parameter so that it lives in
// the frame and frees its place under the cap when the frame goes.
asio::awaitable<void> bridge_serve_connection(BridgeConnectionTicket ticket, tcp::socket socket) {
  const std::shared_ptr<BridgeState> state = ticket.state();
  beast::tcp_stream stream(std::move(socket));
  BridgeLiveConnection live{&stream, nullptr};
  // Declared after the stream and the live record, so it is destroyed first and stop() can never
  // find a pointer to either once they are gone.
  BridgeConnectionRegistration registration(*state, live);
  // Outlives the single request on purpose: a read may take in the start of the next request, and
  // those bytes must be there for the next parser. The parser itself handles one message and is
  // made anew each time.
  beast::flat_buffer buffer;
  bool first_request = true;

  while (!state->stopped) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(state->options.max_header_bytes));
    parser.body_limit(state->options.max_body_bytes);
    // A new connection gets header_timeout to send its first header. Later requests get
    // idle_timeout, which covers both the pause between requests and the reading of the next
    // header.
    stream.expires_after(first_request ? state->options.header_timeout : state->options.idle_timeout);
    first_request = false;

    // Reads the header alone, so that the host and token are checked before any effort goes into a
    // body.
    auto [header_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, kBridgeUseTuple);
    (void)header_bytes;
    if (header_error) {
      if (state->stopped) co_return;
      // Answer what can be answered; a peer that went quiet or away gets nothing.
      BridgeRequest bare;
      // Beast writes HTTP/1.1 as 11. The header could not be parsed, so the answer is built from
      // this stand-alone request and not from the parser's.
      bare.version(11);
      if (header_error == http::error::header_limit) {
        co_await bridge_refuse(*state, stream,
                               bridge_text_response(bare, http::status::request_header_fields_too_large,
                                                    "Request header too large"));
      } else if (header_error == http::error::body_limit) {
        co_await bridge_refuse(*state, stream,
                               bridge_text_response(bare, http::status::payload_too_large, "Request body too large"));
      } else if (header_error.category() == http::make_error_code(http::error::bad_target).category() &&
                 header_error != http::error::end_of_stream && header_error != http::error::partial_message) {
        co_await bridge_refuse(*state, stream, bridge_text_response(bare, http::status::bad_request, "Bad request"));
      }
      co_return;
    }

    BridgeRequest& request = parser.get();
    if (!bridge::is_allowed_host(request[http::field::host], state->port)) {
      co_await bridge_refuse(*state, stream, bridge_text_response(request, http::status::forbidden, "Forbidden host"));
      co_return;
    }
    auto target = bridge::parse_target(request.target());
    if (!target) {
      co_await bridge_refuse(*state, stream,
                             bridge_text_response(request, http::status::bad_request, "Malformed request target"));
      co_return;
    }
    const bool is_get = request.method() == http::verb::get;
    std::optional<std::string_view> given_token = bridge::bearer_token(request[http::field::authorization]);
    // The query is consulted only for a GET without a bearer token. Page loads and a browser's
    // EventSource cannot set that header. A wrong token in the header is not made good by a right
    // one in the query, and a POST has to use the header.
    if (!given_token && is_get) given_token = target->query_value("token");
    if (!given_token || !bridge::tokens_equal(*given_token, state->token)) {
      auto response = bridge_text_response(request, http::status::unauthorized, "Missing or wrong access token");
      response.set(http::field::www_authenticate, "Bearer");
      co_await bridge_refuse(*state, stream, std::move(response));
      co_return;
    }

    // A request without a body is complete once its header is read and skips all of this.
    if (!parser.is_done()) {
      // Such a client holds its body back until told to go on. Because this comes after the
      // checks, a refused request gets its final answer without the body being sent.
      if (beast::iequals(request[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_after(state->options.transfer_timeout);
        if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(kContinue), kBridgeUseTuple); error) {
          co_return;
        }
      }
      stream.expires_after(state->options.transfer_timeout);
      auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kBridgeUseTuple);
      (void)body_bytes;
      if (body_error) {
        // A chunked body does not announce its size, so its limit can only be hit while reading.
        if (body_error == http::error::body_limit) {
          co_await bridge_refuse(*state, stream,
                                 bridge_text_response(request, http::status::payload_too_large, "Request body too large"));
        }
        co_return;
      }
    }
    // A command may take as long as it needs; the deadline set for the body must not carry over.
    // Each later write sets its own.
    stream.expires_never();

    const bool keep_alive = request.keep_alive();
    constexpr std::string_view kIpcPrefix = "/ipc/";
    if (request.method() == http::verb::post && target->path.starts_with(kIpcPrefix)) {
      // For /ipc/save the command is save. A bare /ipc/ passes an empty name on to the dispatcher.
      auto response = co_await bridge_invoke(state, live, request, target->path.substr(kIpcPrefix.size()));
      if (!co_await bridge_write(*state, stream, response, keep_alive)) co_return;
    } else if (is_get && target->path == "/events") {
      auto window = target->query_value("window");
      co_await bridge_serve_events(state, stream, live, std::string(window ? *window : "main"));
      // The stream's body ends only with the connection, so no further request can follow on it.
      co_return;
    } else if (is_get && target->path == "/windows") {
      auto response = bridge_json_response(request, http::status::ok, bridge_windows_json(state->app));
      if (!co_await bridge_write(*state, stream, response, keep_alive)) co_return;
    } else if (is_get) {
      if (const Asset* asset = find_asset(target->path)) {
        http::response<http::span_body<const char>> response(http::status::ok, request.version());
        response.set(http::field::content_type, asset->content_type);
        response.set(http::field::cache_control, "no-cache");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        // Points at the asset's bytes without copying them; they have to stay in place until the
        // write has finished.
        response.body() = std::span<const char>(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
        if (!co_await bridge_write(*state, stream, response, keep_alive)) co_return;
      } else {
        auto response = bridge_text_response(request, http::status::not_found, "Not found");
        if (!co_await bridge_write(*state, stream, response, keep_alive)) co_return;
      }
    } else if (request.method() == http::verb::post) {
      auto response = bridge_text_response(request, http::status::not_found, "Not found");
      if (!co_await bridge_write(*state, stream, response, keep_alive)) co_return;
    } else {
      auto response = bridge_text_response(request, http::status::method_not_allowed, "Method not allowed");
      response.set(http::field::allow, "GET, POST");
      if (!co_await bridge_write(*state, stream, response, keep_alive)) co_return;
    }
    if (!keep_alive) {
      beast::error_code ignored;
      // Closes only the sending side, which marks the end of the response for the peer. The socket
      // itself closes when the frame is destroyed on return.
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

void bridge_refuse_over_capacity(tcp::socket& socket) {
  // Best effort and without waiting: the point is to shed load.
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  beast::error_code ignored;
  // With non-blocking set, the single write below takes what the socket accepts at once and cannot
  // hold up the loop.
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy), ignored);
  socket.close(ignored);
}

asio::awaitable<void> bridge_accept_loop(std::shared_ptr<BridgeState> state) {
  while (!state->stopped) {
    auto [error, socket] = co_await state->acceptor.async_accept(kBridgeUseTuple);
    if (state->stopped) co_return;
    if (error) {
      if (error == asio::error::operation_aborted) co_return;
      // Out of descriptors or similar: back off briefly instead of spinning.
      QZ_LOG_WARN(kBridgeLogTarget, "[shell] bridge accept failed: {}", error.message());
      // stop() does not know this timer, so after a stop the coroutine may linger for up to 50 ms
      // before the loop condition ends it.
      asio::steady_timer pause(state->context, std::chrono::milliseconds(50));
      co_await pause.async_wait(kBridgeUseTuple);
      continue;
    }
    if (state->open_connections >= state->options.max_connections) {
      bridge_refuse_over_capacity(socket);
      continue;
    }
    beast::error_code ignored;
    // Sends small answers and event frames at once instead of holding them back to be merged with
    // later data.
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(state->context, bridge_serve_connection(BridgeConnectionTicket(state), std::move(socket)), bridge_rethrow);
  }
}

}  // namespace

// Sets things up in a fixed order: the acceptor listens before the info file is written, so
// whoever reads the file finds a port that already takes connections. A failure at any step is
// returned and no bridge is left running.
Result<std::unique_ptr<ShellBridge>> ShellBridge::start(MainLoop& loop, ApplicationHandle app,
                                                        CallDispatcher dispatcher, BridgeOptions options) {
  QZ_TRY(auto token, bridge::generate_token());
  auto state = std::make_shared<State>(loop, std::move(app), std::move(dispatcher), std::move(options));
  state->token = std::move(token);

  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state->options.port);
  beast::error_code error;
  auto fail_listen = [&](const beast::error_code& cause) {
    return fail(AppError(IoError::custom(
        fmt::format("cannot listen on 127.0.0.1:{}: {}", state->options.port, cause.message()))));
  };
  state->acceptor.open(endpoint.protocol(), error);
  if (error) return fail_listen(error);
  // Lets a restarted program bind the same port while old connections to it are still in
  // TIME_WAIT.
  state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (error) return fail_listen(error);
  state->acceptor.bind(endpoint, error);
  if (error) return fail_listen(error);
  state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail_listen(error);
  // Asked of the socket because a requested port of 0 lets the system choose one. The host check,
  // the URL and the info file all need the real number.
  state->port = state->acceptor.local_endpoint().port();

  // Created before the info file is written: if that fails, the early return destroys this object,
  // whose destructor calls stop() and closes the acceptor.
  std::unique_ptr<ShellBridge> bridge(new ShellBridge(state));
  if (!state->options.data_dir.empty()) {
    bridge::BridgeInfo info{static_cast<std::int64_t>(::getpid()), state->port, state->token, bridge->url()};
    QZ_TRY(auto file, bridge::write_bridge_info_file(state->options.data_dir, info));
    state->info_file = std::move(file);
    state->info_text = bridge::bridge_info_json(info);
  }

  state->app.set_event_sink(std::make_shared<BridgeEventSink>(state->poster, state));
  asio::co_spawn(state->context, bridge_accept_loop(state), bridge_rethrow);
  QZ_LOG_INFO(kBridgeLogTarget, "[shell] bridge listening at {}", bridge->url());
  return bridge;
}

ShellBridge::ShellBridge(std::shared_ptr<State> state) : state_(std::move(state)) {}

ShellBridge::~ShellBridge() { stop(); }

// Has to run on the loop thread, as it touches the sockets and timers directly. Calling it again
// does nothing, which lets the destructor call it after an explicit stop.
void ShellBridge::stop() {
  auto& state = *state_;
  if (state.stopped) return;
  // Set before anything is closed or cancelled, so every coroutine woken below already sees it and
  // ends instead of waiting again.
  state.stopped = true;
  state.app.set_event_sink(nullptr);
  beast::error_code ignored;
  state.acceptor.close(ignored);
  // Closing and cancelling only schedule the waiting coroutines. They resume from the loop later,
  // so none removes itself from the set while it is being walked.
  for (auto* connection : state.connections) {
    connection->stream->close();
    if (connection->parked_on != nullptr) connection->parked_on->cancel();
  }
  for (auto* subscriber : state.subscribers) subscriber->wake->cancel();
  if (!state.info_file.empty()) bridge::remove_bridge_info_file(state.info_file, state.info_text);
}

std::uint16_t ShellBridge::port() const { return state_->port; }

const std::string& ShellBridge::token() const { return state_->token; }

// Does not contain the token; whoever opens the address has to supply it separately.
std::string ShellBridge::url() const { return fmt::format("http://127.0.0.1:{}/", state_->port); }

const std::filesystem::path& ShellBridge::info_file() const { return state_->info_file; }

}  // namespace qz::shell
