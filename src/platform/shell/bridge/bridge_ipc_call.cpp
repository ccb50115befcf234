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

bool is_bytes_body(const loopback::Request& request) {
  std::string_view type = request[http::field::content_type];
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return beast::iequals(type, "application/octet-stream");
}

// The response for the call's outcome, once there is one.
std::optional<loopback::Response> answered_response(const loopback::Request& request, BridgeAnswerSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.outcome.has_value()) return std::nullopt;
  const auto& outcome = *slot.outcome;
  if (outcome.has_value()) return bridge_json_response(request, http::status::ok, *outcome);
  return bridge_json_response(request, http::status::unprocessable_entity, outcome.error());
}

}  // namespace

// Decodes the call and hands it to the dispatcher on this thread. A
// synchronous command has answered by the time the dispatcher returns, and
// so has a task whose first slice ran to its end: those are answered here,
// without a coroutine frame or a timer. Anything else is left to
// await_bridge_answer.
BridgeCallStart start_bridge_call(BridgeState& state, loopback::Request& request, std::string_view command) {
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
      return {bridge_json_response(request, http::status::bad_request,
                                   json::Value(fmt::format("invalid JSON body: {}", parsed.error().display()))),
              nullptr};
    }
    payload = std::move(*parsed);
  }
  // The payload holds its own copy; a large body need not wait for the answer.
  std::string().swap(request.body());

  std::string label = "main";
  if (auto header = request.find("X-Quillarbor-Window"); header != request.end()) {
    label = std::string(header->value());
  }

  auto slot = state.spare_answer_slots.take();
  CallAnswer answer = [slot, poster = state.poster](CallOutcome outcome) {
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
  const ApplicationHandle& app = state.starting ? state.early.app : state.app;
  CallDispatcher& dispatcher = state.starting ? state.early.dispatcher : state.dispatcher;
  bool known = dispatcher(ShellCall{std::string(command), std::move(payload), CallingWebview{std::move(label), app}},
                          std::move(answer));
  if (!known) {
    return {bridge_json_response(request, http::status::not_found,
                                 json::Value(fmt::format("Command {} not found", command))),
            nullptr};
  }
  if (auto answered = answered_response(request, *slot)) {
    state.spare_answer_slots.give_back(std::move(slot));
    return {std::move(answered), nullptr};
  }
  return {std::nullopt, std::move(slot)};
}

// Waits for the answer without holding the thread: the answer function only
// stores the outcome and posts a wake-up for the parked connection, which
// waits on a timer the answer cancels.
asio::awaitable<loopback::Response> await_bridge_answer(std::shared_ptr<BridgeState> state,
                                                        loopback::ServerConnection& connection,
                                                        const loopback::Request& request,
                                                        std::shared_ptr<BridgeAnswerSlot> slot) {
  // Its construction looks its service up under the context's lock: only a
  // call that waits makes one.
  auto wake = std::make_shared<asio::steady_timer>(state->context, asio::steady_timer::time_point::max());
  for (;;) {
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
      co_return loopback::text_response(request, http::status::service_unavailable, "Shutting down");
    }
  }
  auto response = answered_response(request, *slot);
  state->spare_answer_slots.give_back(std::move(slot));
  co_return std::move(*response);
}

}  // namespace qz::shell::bridge_detail
