/*
 * Matches replies to the requests waiting for them. start_request enters a slot in the pending
 * table under a fresh id and sends the line; handle_response, expire and cancel_pending take the
 * slot out under the table's lock and settle it once that lock is released; PendingReply::wait
 * hands the outcome to the waiting coroutine. Of those three, the one that removes an entry is the
 * one that settles it, so they never compete for a slot. Notifications and answers to the server's
 * requests use the same sender but leave no entry.
 */
#include "agents/rpc/rpc_client.hpp"

#include <fmt/format.h>

#include <mutex>

#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/sync/notify.hpp"
#include "core/time/clock.hpp"

namespace qz::agents::rpc {

namespace rpc_client_detail {

// One reply's meeting point between the table (the sending side) and the
// waiter. The outcome is set once.
struct ReplySlot {
  std::mutex mutex;
  std::optional<Result<json::Value, RpcRequestError>> outcome;
  // Set by ~PendingReply under the mutex, so a settle sees either a waiter still there or none at
  // all.
  bool waiter_gone = false;
  sync::EventCount settled;

  // False when the waiter has already gone (the value is dropped) or the slot
  // is already settled.
  bool settle(Result<json::Value, RpcRequestError> value) {
    {
      std::lock_guard lock(mutex);
      if (waiter_gone || outcome) return false;
      outcome = std::move(value);
    }
    // Advanced after the mutex is released, so a woken waiter does not run straight into a lock
    // still held here.
    settled.advance();
    return true;
  }
};

Result<json::Value, RpcRequestError> cancelled() { return fail(RpcRequestError(rpc_request_error::Cancelled{})); }

}  // namespace rpc_client_detail

using rpc_client_detail::ReplySlot;

std::string display_text(const RpcRequestError& error) {
  return std::visit(
      Overload{[](const rpc_request_error::Rpc& rpc) {
                 // Code 5, message "busy" and data 3 give "rpc error 5: busy (data: 3)"; without
                 // data the bracket is left out.
                 std::string text = fmt::format("rpc error {}: {}", rpc.code, rpc.message);
                 if (rpc.data) text += fmt::format(" (data: {})", json::to_string(*rpc.data));
                 return text;
               },
               [](const rpc_request_error::Closed&) { return std::string("transport closed before send"); },
               [](const rpc_request_error::Cancelled&) { return std::string("request was cancelled"); },
               [](const rpc_request_error::Poisoned&) { return std::string("pending request table poisoned"); },
               [](const rpc_request_error::OrchestrationEffectDeadlineExceeded&) {
                 return std::string("orchestration effect deadline elapsed before provider enqueue");
               }},
      error);
}

PendingReply::PendingReply(std::shared_ptr<ReplySlot> slot, RpcRequestId id) : slot_(std::move(slot)), id_(std::move(id)) {}

// Only marks the slot: its entry stays in the table, and in pending_count(), until a reply,
// expire() or cancel_pending() removes it.
PendingReply::~PendingReply() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->waiter_gone = true;
}

boost::asio::awaitable<Result<json::Value, RpcRequestError>> PendingReply::wait() {
  auto slot = slot_;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(slot->mutex);
      // Moves the value out but leaves the optional filled, so wait() gives a meaningful result
      // only once.
      if (slot->outcome) co_return std::move(*slot->outcome);
      // Read under the same lock as the outcome: a settle that slips in before the wait below has
      // already moved the epoch past `seen`, so its wake-up is not lost.
      seen = slot->settled.epoch();
    }
    co_await slot->settled.wait_past(seen);
  }
}

std::shared_ptr<RpcClient> RpcClient::create(StdinLineSender lines, NotificationHandler on_notification,
                                             ServerRequestHandler on_server_request, RpcClientOptions options) {
  return std::shared_ptr<RpcClient>(
      new RpcClient(std::move(lines), std::move(on_notification), std::move(on_server_request), std::move(options)));
}

RpcClient::RpcClient(StdinLineSender lines, NotificationHandler on_notification, ServerRequestHandler on_server_request,
                     RpcClientOptions options)
    : lines_(std::move(lines)),
      on_notification_(std::move(on_notification)),
      on_server_request_(std::move(on_server_request)),
      options_(std::move(options)),
      next_id_(options_.first_id) {
  // Deadlines are compared with this clock, so deadline_ms must be a point in Unix milliseconds,
  // not a duration, unless the options bring another clock.
  if (!options_.now_ms) options_.now_ms = [] { return time::unix_millis(); };
}

// Waiters share ownership of their slots and can outlive the client; this wakes them with
// Cancelled instead of leaving them suspended.
RpcClient::~RpcClient() { cancel_pending(); }

Result<PendingReply, RpcRequestError> RpcClient::start_request(std::string_view method, json::Value params,
                                                               std::optional<std::int64_t> deadline_ms) {
  // The id is used up even when the request then fails: with first_id 1, a request that cannot be
  // encoded takes 1 and the next one gets 2.
  const std::int64_t id = next_id_.fetch_add(1);
  auto line = encode_line(rpc_message::Request{id, std::string(method), std::move(params)}, options_.envelope);
  if (!line) {
    return fail(RpcRequestError(rpc_request_error::Rpc{kInternalError, "internal: " + line.error().text, std::nullopt}));
  }
  auto slot = std::make_shared<ReplySlot>();
  // Held across insert, deadline check and push: the reply cannot be routed
  // before its entry exists, and the lines reach the wire in lock order.
  auto table = pending_replies_.lock();
  table->insert_or_assign(RpcRequestId(id), slot);
  // The deadline itself is already too late: with deadline_ms 1000, a clock at 1000 fails and 999
  // passes. Checking under the lock also counts the time spent waiting for it.
  if (deadline_ms && options_.now_ms() >= *deadline_ms) {
    table->erase(RpcRequestId(id));
    return fail(RpcRequestError(rpc_request_error::OrchestrationEffectDeadlineExceeded{}));
  }
  if (!lines_.send(std::move(*line))) {
    // No reply can come for a line that was not sent, so the entry would otherwise stay until
    // cancel_pending().
    table->erase(RpcRequestId(id));
    return fail(RpcRequestError(rpc_request_error::Closed{}));
  }
  return PendingReply(std::move(slot), RpcRequestId(id));
}

boost::asio::awaitable<Result<json::Value, RpcRequestError>> RpcClient::request(std::string method,
                                                                                json::Value params) {
  auto pending = start_request(method, std::move(params));
  if (!pending) co_return fail(std::move(pending).error());
  // Lives in the coroutine's frame, so destroying the suspended request also marks its waiter as
  // gone.
  auto reply = std::move(*pending);
  co_return co_await reply.wait();
}

Result<void, RpcRequestError> RpcClient::push(const RpcMessage& message) {
  auto line = encode_line(message, options_.envelope);
  if (!line) {
    // An encoding failure has the same type as an error from the other side; the "internal: "
    // prefix tells them apart.
    return fail(RpcRequestError(rpc_request_error::Rpc{kInternalError, "internal: " + line.error().text, std::nullopt}));
  }
  if (!lines_.send(std::move(*line))) return fail(RpcRequestError(rpc_request_error::Closed{}));
  return {};
}

Result<void, RpcRequestError> RpcClient::notify(std::string_view method, json::Value params) {
  return push(rpc_message::Notification{std::string(method), std::move(params)});
}

Result<void, RpcRequestError> RpcClient::respond(const RpcRequestId& id, json::Value result) {
  return push(rpc_message::Response{id, std::move(result)});
}

Result<void, RpcRequestError> RpcClient::respond_error(const RpcRequestId& id, RpcError error) {
  return push(rpc_message::ErrorResponse{id, std::move(error)});
}

void RpcClient::handle_response(const RpcRequestId& id, Reply reply) {
  std::shared_ptr<ReplySlot> slot;
  {
    auto table = pending_replies_.lock();
    auto found = table->find(id);
    if (found != table->end()) {
      slot = std::move(found->second);
      table->erase(found);
    }
  }
  // Also reached by a second reply to one id, or by one that comes after expire() or
  // cancel_pending(), as the first taker removed the entry.
  if (!slot) {
    QZ_LOG_WARN(options_.log_target, "[{}] response for unknown id {} — dropping", options_.log_tag,
                request_id_text(id));
    return;
  }
  Result<json::Value, RpcRequestError> value = std::visit(
      Overload{[](json::Value& result) -> Result<json::Value, RpcRequestError> { return std::move(result); },
               [](RpcError& error) -> Result<json::Value, RpcRequestError> {
                 return fail(RpcRequestError(
                     rpc_request_error::Rpc{error.code, std::move(error.message), std::move(error.data)}));
               }},
      reply);
  // The entry was removed above, so nobody else can have settled this slot; false means that the
  // waiter has gone.
  if (!slot->settle(std::move(value))) {
    QZ_LOG_DEBUG(options_.log_target, "[{}] response for id {} arrived after caller cancelled", options_.log_tag,
                 request_id_text(id));
  }
}

void RpcClient::on_notification(std::string method, json::Value params) const {
  if (on_notification_) on_notification_(std::move(method), std::move(params));
}

void RpcClient::on_server_request(RpcRequestId id, std::string method, json::Value params) const {
  // The handler gets the id because the answer goes back with it through respond() or
  // respond_error(); nothing is sent from here.
  if (on_server_request_) on_server_request_(std::move(id), std::move(method), std::move(params));
}

void RpcClient::cancel_pending() {
  std::map<RpcRequestId, std::shared_ptr<ReplySlot>> taken;
  {
    auto table = pending_replies_.lock();
    // Empties the table in one step, so the slots are settled without its lock and a repeated call
    // finds nothing to cancel.
    taken.swap(*table);
  }
  if (!taken.empty()) {
    QZ_LOG_DEBUG(options_.log_target, "[{}] child gone — cancelling {} in-flight request(s)", options_.log_tag,
                 taken.size());
  }
  for (auto& [id, slot] : taken) (void)slot->settle(rpc_client_detail::cancelled());
}

// True means that the entry was still pending, even if its waiter had gone. The waiter sees
// Cancelled, not a deadline error.
bool RpcClient::expire(const RpcRequestId& id) {
  std::shared_ptr<ReplySlot> slot;
  {
    auto table = pending_replies_.lock();
    auto found = table->find(id);
    if (found == table->end()) return false;
    slot = std::move(found->second);
    table->erase(found);
  }
  (void)slot->settle(rpc_client_detail::cancelled());
  return true;
}

std::size_t RpcClient::pending_count() const { return pending_replies_.lock()->size(); }

}  // namespace qz::agents::rpc
