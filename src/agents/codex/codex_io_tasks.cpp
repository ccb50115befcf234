#include "agents/codex/codex_io_tasks.hpp"

#include "agents/rpc/line_reader.hpp"
#include "core/log/log.hpp"
#include "core/overload.hpp"
#include "core/write_all.hpp"
#include "platform/process/pipe_signal_block.hpp"

namespace qz::agents::codex {

void codex_stdin_writer(const std::string& session_id, const CodexWireLogHandle& wire_log, fs::UniqueFd stdin_fd,
                        claude_code::StdinLineReceiver lines) {
  process::PipeSignalBlock blocked;
  while (auto line = lines.receive()) {
    if (wire_log) wire_log->record_line("send", *line);
    // A pipe has no user-space buffer: a complete write is also flushed.
    if (!write_all(stdin_fd.get(), *line).has_value()) {
      QZ_LOG_DEBUG(kCodexSpawnTarget, "[codex {}] stdin write failed — child exited", session_id);
      break;
    }
  }
  stdin_fd.reset();
  // Dropping the receiver closes the queue for every sender and discards the
  // lines still queued.
  { auto closing = std::move(lines); }
}

void codex_stdout_reader(const std::string& session_id, const CodexWireLogHandle& wire_log, int stdout_fd,
                         std::shared_ptr<rpc::RpcClient> client) {
  rpc::LineReader reader(stdout_fd);
  while (auto line = reader.next()) {
    if (wire_log) wire_log->record_line("recv", *line);
    auto message = rpc::parse_line(*line);
    if (!message) {
      QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] parse error: {} (line: {})", session_id, message.error().text, *line);
      continue;
    }
    std::visit(Overload{[&](rpc::rpc_message::Request& m) {
                          client->on_server_request(std::move(m.id), std::move(m.method), std::move(m.params));
                        },
                        [&](rpc::rpc_message::Notification& m) {
                          client->on_notification(std::move(m.method), std::move(m.params));
                        },
                        [&](rpc::rpc_message::Response& m) { client->handle_response(m.id, std::move(m.result)); },
                        [&](rpc::rpc_message::ErrorResponse& m) {
                          client->handle_response(m.id, std::move(m.error));
                        }},
               *message);
  }
  QZ_LOG_DEBUG(kCodexSpawnTarget, "[codex {}] stdout EOF — reader task exiting", session_id);
  // Nothing can answer the waiting requests any more.
  client->cancel_pending();
}

void codex_stderr_reader(const std::string& session_id, const CodexWireLogHandle& wire_log, int stderr_fd,
                         const CodexStderrTail& tail) {
  rpc::LineReader reader(stderr_fd);
  while (auto line = reader.next()) {
    if (wire_log) wire_log->record_line("stderr", *line);
    QZ_LOG_DEBUG(kCodexSpawnTarget, "[codex {} stderr] {}", session_id, *line);
    auto lines = tail->lock();
    if (lines->size() >= kCodexStderrTailLines) lines->pop_front();
    lines->push_back(std::move(*line));
  }
}

}  // namespace qz::agents::codex
