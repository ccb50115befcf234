#pragma once
// RpcClient: the JSON-RPC client of one agent process that speaks line
// messages over its standard streams.
//
// It numbers the requests it sends (integers from the first id given), keeps
// a table of the requests that wait for a reply, queues every encoded line on
// the process's stdin line channel (the stdin writer owns the receiving end),
// routes each reply that the stdout reader decodes to its waiter, and passes
// notifications and server requests to the two handlers given at creation.
//
// The reply-table lock is held across the insertion, the deadline check and
// the push onto the line channel, so a reply can never arrive before its entry
// exists. There is no time-out inside the client: a caller that must not wait
// forever bounds its own wait. Every waiter gets `Cancelled` when the stdout
// reader reaches the end of the output (cancel_pending) or when the client is
// destroyed.
//
// Shared handle; every method may be called from any thread. The handlers run
// on the stdout reader's thread, one message at a time, and must only queue
// work.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/rpc/rpc_message.hpp"
#include "agents/rpc/rpc_request_error.hpp"
#include "agents/rpc/stdin_line_channel.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents::rpc {

using StdinLineSender = agents::StdinLineSender;

// "rpc error {code}: {message}" plus " (data: {compact JSON})" when data is
// present; "transport closed before send"; "request was cancelled";
// "orchestration effect deadline elapsed before provider enqueue".
[[nodiscard]] std::string display_text(const RpcRequestError& error);

namespace rpc_client_detail {
struct ReplySlot;
}

// The waiting end of one request. Dropping it without waiting leaves the
// request's entry in the table; a reply that comes later is dropped with a
// debug message.
class PendingReply {
 public:
  PendingReply(std::shared_ptr<rpc_client_detail::ReplySlot> slot, RpcRequestId id);
  PendingReply(PendingReply&&) noexcept = default;
  PendingReply& operator=(PendingReply&&) noexcept = default;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();

  // The result, the peer's error as `Rpc`, or `Cancelled`. Await at most once.
  boost::asio::awaitable<Result<json::Value, RpcRequestError>> wait();

  [[nodiscard]] const RpcRequestId& id() const { return id_; }

 private:
  std::shared_ptr<rpc_client_detail::ReplySlot> slot_;
  RpcRequestId id_;
};

struct RpcClientOptions {
  std::int64_t first_id = 0;
  // Where "[codex-client] response for unknown id …" and its kin are logged.
  std::string log_target = "quillarbor_lib::agents::codex::client";
  std::string log_tag = "codex-client";
  // Milliseconds since the Unix epoch, for the deadline check.
  std::function<std::int64_t()> now_ms;
  RpcEnvelope envelope = RpcEnvelope::kBare;
};

class RpcClient {
 public:
  using NotificationHandler = std::function<void(std::string method, json::Value params)>;
  using ServerRequestHandler = std::function<void(RpcRequestId id, std::string method, json::Value params)>;
  using Reply = std::variant<json::Value, RpcError>;

  static std::shared_ptr<RpcClient> create(StdinLineSender lines, NotificationHandler on_notification,
                                           ServerRequestHandler on_server_request, RpcClientOptions options = {});
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Queues a request. Failures: `Rpc` -32603 "internal: …" when it cannot be
  // encoded; `OrchestrationEffectDeadlineExceeded` when `deadline_ms` (Unix
  // milliseconds) is not after now, nothing written and no entry left;
  // `Closed` when the stdin writer has ended. The id is spent either way.
  [[nodiscard]] Result<PendingReply, RpcRequestError> start_request(std::string_view method, json::Value params,
                                                                    std::optional<std::int64_t> deadline_ms = {});
  // start_request without a deadline, then the reply.
  boost::asio::awaitable<Result<json::Value, RpcRequestError>> request(std::string method, json::Value params);

  [[nodiscard]] Result<void, RpcRequestError> notify(std::string_view method, json::Value params);
  [[nodiscard]] Result<void, RpcRequestError> respond(const RpcRequestId& id, json::Value result);
  [[nodiscard]] Result<void, RpcRequestError> respond_error(const RpcRequestId& id, RpcError error);

  // Called by the stdout reader for each decoded message of its kind.
  void handle_response(const RpcRequestId& id, Reply reply);
  void on_notification(std::string method, json::Value params) const;
  void on_server_request(RpcRequestId id, std::string method, json::Value params) const;

  // The end of the peer's output: every waiting request fails with
  // `Cancelled`; a reply can no longer come. Logs "[{tag}] child gone —
  // cancelling {n} in-flight request(s)" at debug when there were any.
  void cancel_pending();

  // The request's waiter gives up (its time limit passed): the entry is
  // removed, so a late reply is dropped as one for an unknown id, and a
  // waiter still waiting gets `Cancelled`. False when the entry was already
  // gone (the reply came first).
  bool expire(const RpcRequestId& id);

  [[nodiscard]] std::size_t pending_count() const;
  // A closer for the line channel (the process is gone).
  [[nodiscard]] agents::StdinLineCloser line_closer() const { return lines_.closer(); }

 private:
  RpcClient(StdinLineSender lines, NotificationHandler on_notification, ServerRequestHandler on_server_request,
            RpcClientOptions options);
  Result<void, RpcRequestError> push(const RpcMessage& message);

  StdinLineSender lines_;
  NotificationHandler on_notification_;
  ServerRequestHandler on_server_request_;
  RpcClientOptions options_;
  std::atomic<std::int64_t> next_id_;
  mutable sync::Guarded<std::map<RpcRequestId, std::shared_ptr<rpc_client_detail::ReplySlot>>> pending_replies_;
};

}  // namespace qz::agents::rpc
