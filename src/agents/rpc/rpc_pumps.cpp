#include "agents/rpc/rpc_pumps.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <optional>

#include "agents/claude_code/stdin_pipe_writes.hpp"
#include "agents/rpc/line_reader.hpp"
#include "agents/rpc/read_batch.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/utf8.hpp"
#include "utils/redaction.hpp"
#include "core/white_space.hpp"
#include "platform/process/pipe_signal_block.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::agents::rpc {

namespace rpc_pumps_detail {

// The reader task reads up to a pipe's default capacity at once, and lets
// other tasks run after 1 MiB of output read without a pause.
constexpr std::size_t kRpcReadChunk = std::size_t{64} * 1024;
constexpr std::size_t kRpcReadChunksBeforeYield = 16;
// How much of an undecodable line the warning quotes, in characters.
constexpr std::size_t kLoggedLineCharacters = 512;

std::string loggable_received_line(std::string_view line) {
  return cut_with_ellipsis(utils::redact_secrets_in_text(line), kLoggedLineCharacters);
}

// Hands one stdout line on; `told` remembers whether the first line over the
// limit was reported.
void take_stdout_line(const RpcPumpOptions& options, LineView view, RpcClient& client, bool& told) {
  if (view.too_long) {
    QZ_LOG_WARN(options.log_target, "[{}] parse error: line longer than {} bytes (skipped)", options.label,
                options.stdout_lines.max_line_bytes);
    if (!told && options.on_line_too_long) options.on_line_too_long();
    told = true;
    return;
  }
  const std::string_view line = view.text;
  if (options.skip_blank_lines && trim_white_space(line).empty()) return;
  if (options.wire) options.wire("recv", line);
  auto message = parse_line(line);
  if (!message) {
    // The line may carry account or configuration values: only its redacted
    // start reaches the log.
    QZ_LOG_WARN(options.log_target, "[{}] parse error: {} (line: {})", options.label, message.error().text,
                loggable_received_line(line));
    return;
  }
  std::visit(Overload{[&](rpc_message::Request& m) {
                        client.on_server_request(std::move(m.id), std::move(m.method), std::move(m.params));
                      },
                      [&](rpc_message::Notification& m) {
                        client.on_notification(std::move(m.method), std::move(m.params));
                      },
                      [&](rpc_message::Response& m) { client.handle_response(m.id, std::move(m.result)); },
                      [&](rpc_message::ErrorResponse& m) { client.handle_response(m.id, std::move(m.error)); }},
             *message);
}

void end_of_stdout(const RpcPumpOptions& options, RpcClient& client) {
  QZ_LOG_DEBUG(options.log_target, "[{}] stdout EOF — reader task exiting", options.label);
  // Nothing can answer the waiting requests any more.
  client.cancel_pending();
}

}  // namespace rpc_pumps_detail

std::string over_long_line_notice(std::string_view agent, std::size_t limit) {
  return fmt::format("{} wrote an output line longer than {}; it was skipped.", agent, line_limit_text(limit));
}

void run_rpc_stdin_writer(const RpcPumpOptions& options, fs::UniqueFd stdin_fd, claude_code::StdinLineReceiver lines) {
  using namespace rpc_pumps_detail;
  process::PipeSignalBlock blocked;
  if (options.write_from_sender && !options.wire && claude_code::prepare_pipe_for_sender_writes(stdin_fd.get())) {
    // The descriptor outlives every direct write: they only happen while
    // this thread waits in receive(), and it is closed after that has ended.
    lines.allow_direct_writes(
        [fd = stdin_fd.get()](std::string_view line) { return claude_code::write_line_from_sender(fd, line); });
  }
  while (auto line = lines.receive()) {
    if (options.wire) options.wire("send", *line);
    // A pipe has no user-space buffer: a complete write is also flushed.
    if (!claude_code::write_line_waiting(stdin_fd.get(), *line).has_value()) {
      QZ_LOG_DEBUG(options.log_target, "[{}] stdin write failed — child exited", options.label);
      break;
    }
  }
  stdin_fd.reset();
  // Dropping the receiver closes the queue for every sender and discards the
  // lines still queued.
  { auto closing = std::move(lines); }
}

void run_rpc_stdout_reader(const RpcPumpOptions& options, int stdout_fd, std::shared_ptr<RpcClient> client) {
  LineReader reader(stdout_fd, options.stdout_lines);
  bool told = false;
  while (auto line = reader.next_view()) {
    // Every line that one read completed, then the next stage wakes once.
    ReadBatch batch;
    for (std::optional<LineView> next = line; next; next = reader.next_buffered_view()) {
      rpc_pumps_detail::take_stdout_line(options, *next, *client, told);
    }
  }
  rpc_pumps_detail::end_of_stdout(options, *client);
}

boost::asio::awaitable<void> read_rpc_stdout(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stdout_fd,
                                             std::shared_ptr<RpcClient> client) {
  using rpc_pumps_detail::take_stdout_line;
  using Stream = boost::asio::posix::stream_descriptor;
  Stream stream(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  stream.assign(stdout_fd.get(), error);
  if (!error) {
    (void)stdout_fd.release();  // the stream owns it now
    stream.non_blocking(true, error);
  }
  // Named, not temporaries: g++ 12 destroys some temporaries inside a
  // co_await expression twice.
  const auto executor = stream.get_executor();
  auto token = boost::asio::redirect_error(boost::asio::use_awaitable, error);
  LineBuffer lines(options->stdout_lines);
  bool told = false;
  std::array<char, rpc_pumps_detail::kRpcReadChunk> chunk{};
  std::size_t chunks_in_a_row = 0;
  while (!error && !lines.ended()) {
    // Read what is there at once; wait only when there is nothing, and let
    // other tasks run between long runs of output.
    const std::size_t got = stream.read_some(boost::asio::buffer(chunk), error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      error.clear();
      chunks_in_a_row = 0;
      co_await stream.async_wait(Stream::wait_read, token);
      continue;
    }
    if (error) break;
    lines.append(std::string_view(chunk.data(), got));
    {
      // Every line of the read, then the next stage wakes once; nothing in
      // here suspends.
      ReadBatch batch;
      while (auto line = lines.next_line()) take_stdout_line(*options, *line, *client, told);
    }
    if (++chunks_in_a_row == rpc_pumps_detail::kRpcReadChunksBeforeYield) {
      chunks_in_a_row = 0;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
  }
  if (!lines.ended()) {
    const auto why = error == boost::asio::error::eof ? LineEnd::kEndOfStream : LineEnd::kReadError;
    if (auto last = lines.finish(why)) take_stdout_line(*options, *last, *client, told);
  }
  rpc_pumps_detail::end_of_stdout(*options, *client);
}

void run_rpc_stderr_reader(const RpcPumpOptions& options, int stderr_fd, const claude_code::StderrTail& tail) {
  LineReader reader(stderr_fd, options.stderr_lines);
  while (auto line = reader.next_view()) {
    std::string text = claude_code::stderr_tail_line(*line);
    if (options.wire) options.wire("stderr", text);
    QZ_LOG_DEBUG(options.log_target, "[{} stderr] {}", options.label, text);
    claude_code::keep_in_stderr_tail(tail, std::move(text), options.stderr_tail_lines);
  }
}

}  // namespace qz::agents::rpc

#pragma GCC diagnostic pop
