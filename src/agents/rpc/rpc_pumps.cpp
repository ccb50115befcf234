/*
 * Moves lines between the three standard streams of one agent process and its RPC client. Standard
 * output is split into lines, decoded and dispatched by message form to the client; standard error
 * becomes display text that is logged and kept in the tail; queued lines go to standard input
 * through a writer with hooks for recording and failure. The three coroutines share the options
 * through a shared pointer and do not call each other. Of the three, only the standard output
 * reader cancels the waiting requests, when its loop ends.
 */
#include "agents/rpc/rpc_pumps.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <optional>

#include "agents/rpc/async_line_reader.hpp"
#include "agents/rpc/read_batch.hpp"
#include "agents/rpc/stdin_writer_task.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::rpc {

namespace rpc_pumps_detail {

// How much of an undecodable line the warning quotes, in characters.
constexpr std::size_t kLoggedLineCharacters = 512;

// Redaction runs before the cut: cutting first could split a secret at the limit and leave a piece
// that the redaction no longer recognises.
std::string loggable_received_line(std::string_view line) {
  return cut_with_ellipsis(utils::redact_secrets_in_text(line), kLoggedLineCharacters);
}

// Hands one stdout line on; `told` remembers whether the first line over the
// limit was reported.
void take_stdout_line(const RpcPumpOptions& options, LineView view, RpcClient& client, bool& told) {
  if (view.too_long) {
    QZ_LOG_WARN(options.log_target, "[{}] parse error: line longer than {} bytes (skipped)", options.label,
                options.stdout_lines.max_line_bytes);
    // The warning above is logged for each over-long line, the callback runs for the first alone:
    // three such lines give three warnings and one notice.
    if (!told && options.on_line_too_long) options.on_line_too_long();
    told = true;
    return;
  }
  const std::string_view line = view.text;
  // With the option off, a blank line goes on to the recorder and then fails in parse_line with
  // "missing required field: payload".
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
  // Visits the message as mutable so that its parts can be moved out; it is local and not read
  // again. Both reply forms meet in handle_response, where the type of the second argument tells a
  // result from an error.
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

void keep_stderr_line(const RpcPumpOptions& options, const LineView& line, const agents::StderrTail& tail) {
  std::string text = agents::stderr_tail_line(line);
  if (options.wire) options.wire("stderr", text);
  QZ_LOG_DEBUG(options.log_target, "[{} stderr] {}", options.label, text);
  // Comes last because it moves the text away; the recorder and the log above must read it first.
  // All three get the same prepared text, not the raw line.
  agents::keep_in_stderr_tail(tail, std::move(text), options.stderr_tail_lines);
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

boost::asio::awaitable<void> read_rpc_stdout(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stdout_fd,
                                             std::shared_ptr<RpcClient> client) {
  using rpc_pumps_detail::take_stdout_line;
  AsyncLineReader reader(co_await boost::asio::this_coro::executor, std::move(stdout_fd), options->stdout_lines);
  bool told = false;
  // One read may bring several lines or none, so the inner loop takes what is complete before the
  // next read suspends.
  while (co_await reader.read()) {
    // Every line of the read, then the next stage wakes once; nothing in
    // here suspends.
    ReadBatch batch;
    while (auto line = reader.next_line()) take_stdout_line(*options, *line, *client, told);
  }
  rpc_pumps_detail::end_of_stdout(*options, *client);
}

boost::asio::awaitable<void> write_rpc_stdin(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stdin_fd,
                                             agents::StdinLineReceiver lines) {
  agents::StdinWriterHooks hooks;
  hooks.direct_writes = options->write_from_sender && !options->wire;
  // The hook holds its own shared pointer to the options, so the recorder lives as long as the
  // hook does. Without a recorder the hook stays empty.
  if (options->wire) hooks.before_write = [options](std::string_view line) { options->wire("send", line); };
  // This hook only logs. Requests already waiting are failed by end_of_stdout, not by a failed
  // write.
  hooks.on_failure = [options](const IoError&) {
    QZ_LOG_DEBUG(options->log_target, "[{}] stdin write failed — child exited", options->label);
  };
  co_await agents::write_stdin_lines(std::move(stdin_fd), std::move(lines), std::move(hooks));
}

boost::asio::awaitable<void> read_rpc_stderr(std::shared_ptr<const RpcPumpOptions> options, fs::UniqueFd stderr_fd,
                                             agents::StderrTail tail) {
  AsyncLineReader reader(co_await boost::asio::this_coro::executor, std::move(stderr_fd), options->stderr_lines);
  while (co_await reader.read()) {
    while (auto line = reader.next_line()) rpc_pumps_detail::keep_stderr_line(*options, *line, tail);
  }
}

}  // namespace qz::agents::rpc
