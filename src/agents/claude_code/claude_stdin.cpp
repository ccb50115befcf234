/*
 * Turns prompts and control requests into single JSON lines and queues them on the process's stdin
 * channel. Control requests are serialised and sent in one step, while a prompt becomes a
 * PendingUserMessage that checks its deadline when run. Success means that the line was queued,
 * not that the CLI has read it or acted on it.
 */
#include "agents/claude_code/claude_stdin.hpp"

#include <chrono>

#include "core/ids/ids.hpp"
#include "core/json/writer.hpp"

namespace qz::agents::claude_code {
namespace {

constexpr std::size_t kInitialLineCapacity = 128;

AppError channel_closed() { return AppError::send_failed("channel closed"); }

AgentError to_agent_send_error(const AppError& error) {
  // The deadline failure keeps its own kind, so a caller can tell an expired prompt from a failed
  // send.
  if (error.is<app_error::OrchestrationEffectDeadlineExceeded>()) return AgentError::deadline_exceeded();
  return AgentError::send_failed(error.display());
}

std::int64_t unix_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace

std::string serialize_stdin_line(const ClaudeStdinMessage& message) {
  std::string line;
  line.reserve(kInitialLineCapacity);
  json::Writer writer(line);
  json::Codec<ClaudeStdinMessage>::write(writer, message);
  // The newline ends the message. A line break inside a prompt doesn't split it, because JSON
  // escapes it within the string.
  line.push_back('\n');
  return line;
}

Result<std::string> send_claude_stdin_message(const ClaudeProcessHandle& process, std::string request_id,
                                              const ClaudeControlRequest& request) {
  // The id is passed without a move, because it is still needed as the return value.
  std::string line = serialize_stdin_line(claude_stdin_message::ControlRequest{request_id, request});
  if (!process.stdin_lines.send(std::move(line))) return fail(channel_closed());
  return request_id;
}

Result<PendingUserMessage> write_claude_stdin_message(const ClaudeProcessHandle& process, std::string_view prompt,
                                                      std::optional<std::int64_t> deadline_unix_ms) {
  std::string line = serialize_stdin_line(claude_stdin_message::User{ClaudeUserMessage{"user", std::string(prompt)}});
  return PendingUserMessage(std::move(line), deadline_unix_ms, process.stdin_lines);
}

Result<void> PendingUserMessage::run() && {
  // Without a deadline the clock isn't read; the 0 is never compared, since run_at looks at the
  // time only when a deadline is set.
  if (!deadline_ms_) return std::move(*this).run_at(0);
  return std::move(*this).run_at(unix_now_ms());
}

Result<void> PendingUserMessage::run_at(std::int64_t now_unix_ms) && {
  // Taken into a local so that this sender is released on return, on the expired path too, even if
  // the spent object lives on.
  StdinLineSender sender = std::move(sender_);
  // Reaching the deadline already counts as expired: with a deadline of 1000, a time of 999 sends
  // and 1000 fails.
  if (deadline_ms_ && now_unix_ms >= *deadline_ms_) return fail(AppError::effect_deadline_exceeded());
  if (!sender.send(std::move(line_))) return fail(channel_closed());
  return {};
}

Result<void, AgentError> claude_send_prompt(const ClaudeProcessHandle& process, std::string_view prompt) {
  auto pending = write_claude_stdin_message(process, prompt, std::nullopt);
  if (!pending.has_value()) return fail(to_agent_send_error(pending.error()));
  auto queued = std::move(*pending).run();
  if (!queued.has_value()) return fail(to_agent_send_error(queued.error()));
  return {};
}

Result<void, AgentError> claude_send_prompt_with_deadline(const ClaudeProcessHandle& process, std::string_view prompt,
                                                          std::int64_t deadline_unix_ms) {
  auto pending = write_claude_stdin_message(process, prompt, deadline_unix_ms);
  if (!pending.has_value()) return fail(to_agent_send_error(pending.error()));
  auto queued = std::move(*pending).run();
  if (!queued.has_value()) return fail(to_agent_send_error(queued.error()));
  return {};
}

Result<std::string, AgentError> claude_send_control_request(
    const ClaudeProcessHandle& process, const ClaudeControlRequest& request,
    const std::function<void(const std::string&)>& before_queue) {
  std::string request_id = ids::new_request_id();
  if (before_queue) before_queue(request_id);
  return claude_send_control_request_with_id(process, std::move(request_id), request);
}

Result<std::string, AgentError> claude_send_control_request_with_id(const ClaudeProcessHandle& process,
                                                                    std::string request_id,
                                                                    const ClaudeControlRequest& request) {
  // No deadline applies to control requests, so the error is wrapped directly instead of going
  // through to_agent_send_error.
  auto sent = send_claude_stdin_message(process, std::move(request_id), request);
  if (!sent.has_value()) return fail(AgentError::send_failed(sent.error().display()));
  return std::move(*sent);
}

Result<void, AgentError> claude_interrupt(const ClaudeProcessHandle& process) {
  // The new request id is dropped, so the caller cannot match the CLI's response to this
  // interrupt.
  QZ_TRY_VOID(claude_send_control_request(process, claude_control_request::Interrupt{}));
  return {};
}

Result<void, AgentError> claude_set_permission_mode(const ClaudeProcessHandle& process, ClaudePermissionMode mode) {
  QZ_TRY_VOID(claude_send_control_request(process, claude_control_request::SetPermissionMode{mode}));
  return {};
}

}  // namespace qz::agents::claude_code
