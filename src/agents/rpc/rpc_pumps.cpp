#include "agents/rpc/rpc_pumps.hpp"

#include "agents/rpc/line_reader.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/white_space.hpp"
#include "core/write_all.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::agents::rpc {

void run_rpc_stdin_writer(const RpcPumpOptions& options, fs::UniqueFd stdin_fd, claude_code::StdinLineReceiver lines) {
  process::PipeSignalBlock blocked;
  while (auto line = lines.receive()) {
    if (options.wire) options.wire("send", *line);
    // A pipe has no user-space buffer: a complete write is also flushed.
    if (!write_all(stdin_fd.get(), *line).has_value()) {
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
  LineReader reader(stdout_fd);
  while (auto line = reader.next()) {
    if (options.skip_blank_lines && trim_white_space(*line).empty()) continue;
    if (options.wire) options.wire("recv", *line);
    auto message = parse_line(*line);
    if (!message) {
      QZ_LOG_WARN(options.log_target, "[{}] parse error: {} (line: {})", options.label, message.error().text, *line);
      continue;
    }
    std::visit(Overload{[&](rpc_message::Request& m) {
                          client->on_server_request(std::move(m.id), std::move(m.method), std::move(m.params));
                        },
                        [&](rpc_message::Notification& m) {
                          client->on_notification(std::move(m.method), std::move(m.params));
                        },
                        [&](rpc_message::Response& m) { client->handle_response(m.id, std::move(m.result)); },
                        [&](rpc_message::ErrorResponse& m) { client->handle_response(m.id, std::move(m.error)); }},
               *message);
  }
  QZ_LOG_DEBUG(options.log_target, "[{}] stdout EOF — reader task exiting", options.label);
  // Nothing can answer the waiting requests any more.
  client->cancel_pending();
}

void run_rpc_stderr_reader(const RpcPumpOptions& options, int stderr_fd, const claude_code::StderrTail& tail) {
  LineReader reader(stderr_fd);
  while (auto line = reader.next()) {
    if (options.wire) options.wire("stderr", *line);
    QZ_LOG_DEBUG(options.log_target, "[{} stderr] {}", options.label, *line);
    auto lines = tail->lock();
    if (lines->size() >= options.stderr_tail_lines) lines->pop_front();
    lines->push_back(std::move(*line));
  }
}

}  // namespace qz::agents::rpc
