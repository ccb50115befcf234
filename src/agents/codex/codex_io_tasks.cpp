/*
 * Wraps the shared JSON-RPC pumps for one Codex process: each coroutine builds its own options
 * from the session id and wire log, hands its descriptor to the matching pump and ends when that
 * pump does. Parameters are taken by value because an awaitable starts running only once it is
 * awaited or spawned, when a caller's temporaries may be gone. The oversized-line notice stands
 * apart from the pumps and goes out as a session event.
 */
#include "agents/codex/codex_io_tasks.hpp"

#include "agents/codex/codex_events.hpp"
#include "agents/rpc/rpc_pumps.hpp"

namespace qz::agents::codex {

namespace codex_io_tasks_detail {

rpc::RpcPumpOptions codex_pump_options(const std::string& session_id, const CodexWireLogHandle& wire_log) {
  rpc::RpcPumpOptions options;
  options.log_target = std::string(kCodexSpawnTarget);
  options.label = "codex " + session_id;
  if (wire_log) {
    // The handle is captured by copy because the callback outlives this call. Without an open log,
    // wire stays unset.
    options.wire = [wire_log](std::string_view direction, std::string_view line) {
      wire_log->record_line(direction, line);
    };
  }
  options.stderr_tail_lines = kCodexStderrTailLines;
  return options;
}

}  // namespace codex_io_tasks_detail

void emit_codex_over_long_line_notice(const shell::ApplicationHandle& app, const std::string& session_id,
                                      std::size_t limit) {
  std::string notice = rpc::over_long_line_notice("Codex", limit);
  // The limit only shapes the text. The kind process_error is not an activity kind, so the event
  // name gets the chat prefix.
  emit_codex_session_event(
      app, agents::frontend_event::ProcessError{session_id, std::move(notice), std::nullopt, std::nullopt});
}

boost::asio::awaitable<void> write_codex_stdin(std::string session_id, CodexWireLogHandle wire_log,
                                               fs::UniqueFd stdin_fd, agents::StdinLineReceiver lines) {
  auto options = std::make_shared<const rpc::RpcPumpOptions>(codex_io_tasks_detail::codex_pump_options(session_id, wire_log));
  co_await rpc::write_rpc_stdin(std::move(options), std::move(stdin_fd), std::move(lines));
}

boost::asio::awaitable<void> read_codex_stdout(std::string session_id, CodexWireLogHandle wire_log,
                                               fs::UniqueFd stdout_fd, std::shared_ptr<rpc::RpcClient> client,
                                               std::function<void()> on_line_too_long, std::size_t max_line_bytes) {
  auto options = codex_io_tasks_detail::codex_pump_options(session_id, wire_log);
  // These two settings must go in before the options are moved into a shared const object; the
  // other pumps need no extras and wrap theirs directly.
  options.on_line_too_long = std::move(on_line_too_long);
  options.stdout_lines.max_line_bytes = max_line_bytes;
  auto shared = std::make_shared<const rpc::RpcPumpOptions>(std::move(options));
  co_await rpc::read_rpc_stdout(std::move(shared), std::move(stdout_fd), std::move(client));
}

boost::asio::awaitable<void> read_codex_stderr(std::string session_id, CodexWireLogHandle wire_log,
                                               fs::UniqueFd stderr_fd, CodexStderrTail tail) {
  auto options = std::make_shared<const rpc::RpcPumpOptions>(codex_io_tasks_detail::codex_pump_options(session_id, wire_log));
  co_await rpc::read_rpc_stderr(std::move(options), std::move(stderr_fd), std::move(tail));
}

}  // namespace qz::agents::codex
