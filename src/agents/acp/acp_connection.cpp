/*
 * Runs JSON-RPC 2.0 with an agent over its standard streams. start wires three detached tasks
 * around one RpcClient: a writer that drains the line channel, a stdout reader that feeds the
 * client, and a stderr reader that fills the tail when that stream exists. Requests, notifications
 * and answers all go out through the client, and its errors are translated to AcpRequestError on
 * the way back. A request also races a timer, and only an expiry by that timer is reported as a
 * timeout.
 */
#include "agents/acp/acp_connection.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>

#include "agents/rpc/pipe_io_threads.hpp"
#include "core/runtime/runtime.hpp"

namespace qz::agents::acp {

namespace acp_connection_detail {

// The type parameter lets one translation serve both requests, which carry a JSON value, and plain
// sends, which carry nothing.
template <class T>
Result<T, AcpRequestError> acp_failure(const RpcRequestError& error) {
  return fail(acp_request_error_from(error));
}


}  // namespace acp_connection_detail

std::shared_ptr<AcpConnection> AcpConnection::start(const boost::asio::any_io_executor& executor,
                                                    AcpConnectionStreams streams, AcpConnectionOptions options,
                                                    AcpNotificationSink on_notification,
                                                    AcpAgentRequestHandler on_request) {
  rpc::RpcPumpOptions pump_options;
  pump_options.log_target = std::string(kAcpConnectionTarget);
  pump_options.label = "acp " + options.label;
  pump_options.wire = std::move(options.wire);
  pump_options.skip_blank_lines = true;
  pump_options.write_from_sender = true;
  pump_options.stderr_tail_lines = kAcpStderrTailLines;
  pump_options.on_line_too_long = std::move(options.on_line_too_long);
  pump_options.stdout_lines.max_line_bytes = options.max_line_bytes;
  // The writer and both readers share these options and run on their own, so shared ownership
  // keeps the options alive until the last of them ends. They are const because the tasks may run
  // on different executors.
  auto pumps = std::make_shared<const rpc::RpcPumpOptions>(std::move(pump_options));

  rpc::RpcClientOptions client_options;
  client_options.log_target = std::string(kAcpConnectionTarget);
  client_options.log_tag = "acp-client";
  client_options.envelope = rpc::RpcEnvelope::kJsonRpc2;
  // The two ends of one channel: the client queues lines on the sender, and the writer task takes
  // them from the receiver to the agent's stdin.
  auto [line_sender, line_receiver] = agents::make_stdin_line_channel();
  auto client = rpc::RpcClient::create(std::move(line_sender), std::move(on_notification), std::move(on_request),
                                       std::move(client_options));
  auto tail = agents::make_stderr_tail();

  // The writer and the stderr reader are tasks on the agents' pipe loops: a
  // quiet agent holds no thread.
  const auto pipes = rpc::next_pipe_io_executor();
  rt::spawn_detached(pipes, rpc::write_rpc_stdin(pumps, std::move(streams.stdin_fd), std::move(line_receiver)));
  // Without a stderr stream no reader is started, and the tail handed to the connection stays
  // empty.
  if (streams.stderr_fd) rt::spawn_detached(pipes, rpc::read_rpc_stderr(pumps, std::move(streams.stderr_fd), tail));
  // The reader holds the client for its whole life: the outgoing queue lives
  // at least until the agent's output ends.
  rt::spawn_detached(executor, rpc::read_rpc_stdout(pumps, std::move(streams.stdout_fd), client));
  return std::shared_ptr<AcpConnection>(new AcpConnection(std::move(options.label), std::move(client), std::move(tail)));
}

boost::asio::awaitable<Result<json::Value, AcpRequestError>> AcpConnection::request(std::string method,
                                                                                   json::Value params,
                                                                                   std::chrono::nanoseconds limit) {
  using acp_connection_detail::acp_failure;
  // The coroutine keeps its own reference, so the client outlasts the wait even if the connection
  // is destroyed meanwhile.
  auto client = client_;
  // The method is not moved here because the timeout error below still needs its name.
  auto pending = client->start_request(method, std::move(params));
  if (!pending) co_return acp_failure<json::Value>(pending.error());
  // The time limit expires the request from a timer callback, which wakes
  // the waiter like a reply would: no second task per request.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  // The id is copied into the callback now, since pending is moved from before the wait begins.
  // The callback owns all it uses and may run after this coroutine has gone on.
  timer.async_wait([client, id = pending->id(), timed_out](const boost::system::error_code& error) {
    // An error here means that the timer was cancelled, so the request is not to be expired.
    if (error) return;
    // The flag is set before expire, so that the waiter which expire wakes already sees it.
    timed_out->store(true);
    (void)client->expire(id);
  });
  rpc::PendingReply waiting = std::move(*pending);
  auto reply = co_await waiting.wait();
  timer.cancel();
  // All three conditions matter. A reply that arrived before the expiry took effect is still
  // returned, and a cancellation without the flag, or another kind of error, keeps its own
  // meaning.
  if (!reply && timed_out->load() && std::holds_alternative<rpc_request_error::Cancelled>(reply.error())) {
    co_return fail(AcpRequestError(acp_request_error::TimedOut{std::move(method), limit}));
  }
  if (!reply) co_return acp_failure<json::Value>(reply.error());
  co_return std::move(*reply);
}

// A JSON-RPC notification gets no reply, so success says only that the client accepted the
// message, not that the agent acted on it.
Result<void, AcpRequestError> AcpConnection::notify(std::string_view method, json::Value params) {
  auto sent = client_->notify(method, std::move(params));
  if (!sent) return acp_connection_detail::acp_failure<void>(sent.error());
  return {};
}

// The id must be the one the agent's request carried, because JSON-RPC pairs an answer with its
// request by id alone. The same holds for respond_error.
Result<void, AcpRequestError> AcpConnection::respond(const rpc::RpcRequestId& id, json::Value result) {
  auto sent = client_->respond(id, std::move(result));
  if (!sent) return acp_connection_detail::acp_failure<void>(sent.error());
  return {};
}

Result<void, AcpRequestError> AcpConnection::respond_error(const rpc::RpcRequestId& id, rpc::RpcError error) {
  auto sent = client_->respond_error(id, std::move(error));
  if (!sent) return acp_connection_detail::acp_failure<void>(sent.error());
  return {};
}

}  // namespace qz::agents::acp
