#pragma once
// Queueing lines to a running Claude Code CLI: control requests go out at
// once, a prompt is serialised first and queued when its pending operation
// runs (after a deadline check). All lines of a process pass through its one
// stdin channel and reach the CLI in the order they were queued.
//
// Callable from any thread; nothing here blocks or holds a lock while a
// pending prompt waits to run. A failed line is dropped and never retried.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_error.hpp"
#include "agents/claude_code/claude_stdin_message.hpp"
#include "agents/rpc/stdin_line_channel.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {

// The live CLI process of a session, as far as its stdin is concerned.
struct ClaudeProcessHandle {
  std::string session_id;
  StdinLineSender stdin_lines;
};

// Builds the control request line under `request_id`, queues it and gives the
// id back for matching the CLI's control response. SendFailed "channel
// closed" when the stdin writer has ended.
Result<std::string> send_claude_stdin_message(const ClaudeProcessHandle& process, std::string request_id,
                                              const ClaudeControlRequest& request);

// A serialised user line waiting to be queued. It holds its own sender, so
// the channel stays open while it exists; dropping it unrun drops the line.
class PendingUserMessage {
 public:
  // Queues the line unless the deadline (Unix milliseconds) has been reached
  // by now: OrchestrationEffectDeadlineExceeded then, SendFailed "channel
  // closed" when the writer has ended.
  Result<void> run() &&;
  // The same with the current time given, in Unix milliseconds.
  Result<void> run_at(std::int64_t now_unix_ms) &&;

  [[nodiscard]] const std::string& line() const { return line_; }

 private:
  friend Result<PendingUserMessage> write_claude_stdin_message(const ClaudeProcessHandle&, std::string_view,
                                                               std::optional<std::int64_t>);
  PendingUserMessage(std::string line, std::optional<std::int64_t> deadline_ms, StdinLineSender sender)
      : line_(std::move(line)), deadline_ms_(deadline_ms), sender_(std::move(sender)) {}

  std::string line_;
  std::optional<std::int64_t> deadline_ms_;
  StdinLineSender sender_;
};

// Serialises the user line for `prompt` at once; queueing happens when the
// returned operation runs.
Result<PendingUserMessage> write_claude_stdin_message(const ClaudeProcessHandle& process, std::string_view prompt,
                                                      std::optional<std::int64_t> deadline_unix_ms);

// The Claude agent's stdin operations, failing with the agent send error:
// the deadline failure as the agent's deadline error, anything else as
// "Send failed: " + the AppError's display text.
Result<void, AgentError> claude_send_prompt(const ClaudeProcessHandle& process, std::string_view prompt);
Result<void, AgentError> claude_send_prompt_with_deadline(const ClaudeProcessHandle& process, std::string_view prompt,
                                                          std::int64_t deadline_unix_ms);
// A new request id for the request. `before_queue` sees the id before the
// line is queued, so a caller that waits for the response can record it
// first and a fast reply always finds its pending entry.
Result<std::string, AgentError> claude_send_control_request(
    const ClaudeProcessHandle& process, const ClaudeControlRequest& request,
    const std::function<void(const std::string&)>& before_queue = {});
Result<std::string, AgentError> claude_send_control_request_with_id(const ClaudeProcessHandle& process,
                                                                    std::string request_id,
                                                                    const ClaudeControlRequest& request);
Result<void, AgentError> claude_interrupt(const ClaudeProcessHandle& process);
Result<void, AgentError> claude_set_permission_mode(const ClaudeProcessHandle& process, ClaudePermissionMode mode);

}  // namespace qz::agents::claude_code
