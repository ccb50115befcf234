// POST /ipc/<command>: one IPC call through the dispatcher, answered when
// its outcome arrives from whichever thread gives it.

#include <mutex>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "core/json/parse.hpp"
#include "platform/shell/bridge/bridge_internal.hpp"

namespace qz::shell::bridge_detail {

namespace {

namespace beast = boost::beast;

// The answer of one IPC call, filled from whichever thread answers.
struct BridgeAnswerSlot {
  std::mutex mutex;
  std::optional<CallOutcome> outcome;
  std::weak_ptr<asio::steady_timer> wake;  // set while the connection waits
};

bool is_bytes_body(const loopback::Request& request) {
  std::string_view type = request[http::field::content_type];
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return beast::iequals(type, "application/octet-stream");
}

}  // namespace

// Waits for the answer without holding the thread: the answer function only
// stores the outcome and posts a wake-up for the parked connection.
asio::awaitable<loopback::Response> invoke_bridge_call(std::shared_ptr<BridgeState> state,
                                                       loopback::ServerConnection& connection,
                                                       loopback::Request& request, std::string_view command) {
  CallPayload payload;
  if (is_bytes_body(request)) {
    const auto& body = request.body();
    payload = CallBytes(body.begin(), body.end());
  } else if (request.body().empty()) {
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
  // The payload holds its own copy; a large body need not wait for the answer.
  std::string().swap(request.body());

  std::string label = "main";
  if (auto header = request.find("X-Quillarbor-Window"); header != request.end()) {
    label = std::string(header->value());
  }

  auto slot = std::make_shared<BridgeAnswerSlot>();
  CallAnswer answer = [slot, poster = state->poster](CallOutcome outcome) {
    std::weak_ptr<asio::steady_timer> parked;
    {
      std::lock_guard lock(slot->mutex);
      if (slot->outcome.has_value()) return;
      slot->outcome = std::move(outcome);
      parked = slot->wake;
    }
    // The timer is touched on the loop thread only, and only while its
    // connection still exists.
    if (!parked.expired()) {
      poster.post([parked] {
        if (auto timer = parked.lock()) timer->cancel();
      });
    }
  };

  // While the application is being built, only its start-up calls get here.
  const ApplicationHandle& app = state->starting ? state->early.app : state->app;
  CallDispatcher& dispatcher = state->starting ? state->early.dispatcher : state->dispatcher;
  bool known = dispatcher(ShellCall{std::string(command), std::move(payload), CallingWebview{std::move(label), app}},
                          std::move(answer));
  if (!known) {
    co_return bridge_json_response(request, http::status::not_found,
                                   json::Value(fmt::format("Command {} not found", command)));
  }

  // A synchronous command has answered by now, and so has a task whose first
  // slice ran to its end: neither needs the timer (whose construction looks
  // its service up under the context's lock). Anything else parks the
  // connection on a timer that the answer cancels.
  std::shared_ptr<asio::steady_timer> wake;
  for (;;) {
    if (!wake) {
      if (std::lock_guard lock(slot->mutex); slot->outcome.has_value()) break;
      wake = std::make_shared<asio::steady_timer>(state->context, asio::steady_timer::time_point::max());
    }
    {
      std::lock_guard lock(slot->mutex);
      if (slot->outcome.has_value()) break;
      slot->wake = wake;
    }
    connection.park_on(wake.get());
    auto [ignored] = co_await wake->async_wait(loopback::kUseTuple);
    (void)ignored;
    connection.park_on(nullptr);
    if (state->stopped || connection.is_stopping()) {
      co_return loopback::text_response(request.version(), http::status::service_unavailable, "Shutting down");
    }
  }
  std::lock_guard lock(slot->mutex);
  auto& outcome = *slot->outcome;
  if (outcome.has_value()) co_return bridge_json_response(request, http::status::ok, *outcome);
  co_return bridge_json_response(request, http::status::unprocessable_entity, outcome.error());
}

}  // namespace qz::shell::bridge_detail
