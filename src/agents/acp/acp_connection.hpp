#pragma once
// AcpConnection: the JSON-RPC 2.0 client side of one ACP agent (OpenCode, the
// Grok CLI) over the agent's standard streams.
//
// Newline-delimited JSON, `"jsonrpc":"2.0"` written first in every message
// and not checked on input; blank stdout lines are ignored. Built on the
// shared JSON-RPC pumps and client of agents/rpc: a stdin writer and a stderr
// reader keeping the last 40 lines, tasks on the agents' pipe loops
// (pipe_io_threads.hpp), and the stdout reader, a task of the runtime. Outgoing request ids are integers from 0, so the first
// request (`initialize`) has id 0.
//
// A request's round trip wakes as few threads as it can: a short message
// sent while nothing is queued is written by the sender itself (the writer
// task takes over when the pipe is full, and for everything when a wire log
// is open), and the reply is read on the runtime, where its waiter resumes.
//
// The stdout reader hands notifications and agent requests to the two
// callbacks given at start, on its strand of the runtime, one at a time in
// arrival order; they must only queue work and never wait (a task they start
// goes through rt::spawn_detached_later, so it does not run on the reader's
// turn). The connection never answers an agent request itself.
// When the agent's output ends every waiting request fails with `Cancelled`.
// When the stdin writer ends (write failure, or the last handle is gone) every
// send fails with "transport closed before send".
//
// Shared handle: every method may be called from any thread. Log target
// quillarbor_lib::agents::acp::connection.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agents/acp/acp_request_error.hpp"
#include "agents/process/stderr_tail.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "agents/rpc/rpc_pumps.hpp"
#include "agents/rpc/stdin_line_channel.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::acp {

inline constexpr std::string_view kAcpConnectionTarget = "quillarbor_lib::agents::acp::connection";
inline constexpr std::size_t kAcpStderrTailLines = 40;

using AcpStderrTail = agents::StderrTail;
using AcpNotificationSink = std::function<void(std::string method, json::Value params)>;
using AcpAgentRequestHandler = std::function<void(rpc::RpcRequestId id, std::string method, json::Value params)>;

struct AcpConnectionStreams {
  fs::UniqueFd stdin_fd;
  fs::UniqueFd stdout_fd;
  // Optional: without it there is no stderr reader.
  fs::UniqueFd stderr_fd;
};

struct AcpConnectionOptions {
  // Shown as "[acp {label}]" in the log lines.
  std::string label;
  // The wire log's recorder; empty when no wire log is open.
  rpc::WireRecorder wire;
  // Told of the first stdout line over the limit, which is skipped; on the
  // reader's strand, so it must not wait.
  std::function<void()> on_line_too_long = nullptr;
  std::size_t max_line_bytes = rpc::kMaxAgentLineBytes;
};

class AcpConnection {
 public:
  // Starts the stdin writer, the stderr reader (when there is a stderr) and
  // the stdout reader (a task on `executor`), in this order.
  static std::shared_ptr<AcpConnection> start(const boost::asio::any_io_executor& executor,
                                               AcpConnectionStreams streams, AcpConnectionOptions options,
                                               AcpNotificationSink on_notification,
                                               AcpAgentRequestHandler on_request);

  AcpConnection(const AcpConnection&) = delete;
  AcpConnection& operator=(const AcpConnection&) = delete;

  // Sends the request and waits at most `limit` for its reply: the result,
  // or Rpc (the agent's error; -32603 "internal: …" when it cannot be
  // encoded), TransportClosed, Cancelled, or TimedOut(method, limit). At the
  // limit the request's entry is removed, so a late reply is logged
  // "[acp-client] response for unknown id {id} — dropping".
  boost::asio::awaitable<Result<json::Value, AcpRequestError>> request(std::string method, json::Value params,
                                                                      std::chrono::nanoseconds limit);

  // Queue one message without waiting; TransportClosed when the writer ended.
  [[nodiscard]] Result<void, AcpRequestError> notify(std::string_view method, json::Value params);
  [[nodiscard]] Result<void, AcpRequestError> respond(const rpc::RpcRequestId& id, json::Value result);
  [[nodiscard]] Result<void, AcpRequestError> respond_error(const rpc::RpcRequestId& id, rpc::RpcError error);

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] const AcpStderrTail& stderr_tail() const { return stderr_tail_; }
  // Closes the outgoing queue from outside (the child is gone).
  [[nodiscard]] agents::StdinLineCloser stdin_closer() const { return client_->line_closer(); }
  [[nodiscard]] std::size_t pending_count() const { return client_->pending_count(); }
  [[nodiscard]] const std::shared_ptr<rpc::RpcClient>& client() const { return client_; }

 private:
  AcpConnection(std::string label, std::shared_ptr<rpc::RpcClient> client, AcpStderrTail stderr_tail)
      : label_(std::move(label)), client_(std::move(client)), stderr_tail_(std::move(stderr_tail)) {}

  std::string label_;
  std::shared_ptr<rpc::RpcClient> client_;
  AcpStderrTail stderr_tail_;
};

}  // namespace qz::agents::acp
