#pragma once
// The tasks that serve one Claude Code CLI child: the stdin writer (the only
// path to the child's standard input), the stderr reader (keeps the newest
// 20 lines, each cut at 4 KiB, for the exit report), the parse-failure
// notice, the raw stream log, and the exit monitor, which watches the child, ends what is left of
// its tree, settles its ownership record and reports the end to the
// interface two seconds later.
//
// All of them are tasks of the runtime; the monitor never holds the child
// lock across a wait.
// Log target quillarbor_lib::agents::claude_code::process.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/process/owned_child.hpp"
#include "agents/process/stderr_tail.hpp"
#include "agents/rpc/line_reader.hpp"
#include "agents/rpc/stdin_line_channel.hpp"
#include "core/sync/cancellation_token.hpp"
#include "core/sync/guarded.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::claude_code {

inline constexpr std::string_view kClaudeProcessTarget = "quillarbor_lib::agents::claude_code::process";
inline constexpr std::size_t kStderrTailLines = 20;

// Writes each queued line and flushes it, in queue order, until the queue has
// ended or a write fails; then closes standard input and the queue (later
// sends fail with "channel closed"). On a pipe, a sender whose line finds the
// queue empty and this writer idle writes it itself (non-blocking, whole or
// not at all, else queued as before), so a prompt reaches the agent without
// waking the writer. A task of the runtime (stdin_writer_task.hpp): it holds
// no thread while the session waits for a prompt.
boost::asio::awaitable<void> write_claude_stdin(fs::UniqueFd stdin_fd, StdinLineReceiver lines);

// Reads standard error line by line to its end (a line that is not UTF-8 is
// kept with U+FFFD, a line over 4 KiB by its head), logging each at debug and
// keeping the newest 20; every byte is looked at once. A task of the runtime:
// the descriptor (owned from now on) is read asynchronously, so the reader
// holds no thread while the agent is quiet.
boost::asio::awaitable<void> read_stderr_tail(std::string session_id, fs::UniqueFd stderr_fd, StderrTail tail);

// "The Claude Code CLI is producing output we cannot parse ({detail}). ..."
[[nodiscard]] std::string parse_failure_message(std::string_view detail);
// Emits the process error event on claude-chat-{id} (left-out error code and
// status); a failed emission is a warning.
void emit_parse_failure_notice(const shell::ApplicationHandle& app, const std::string& session_id,
                               std::string_view detail);

// The raw stream log, only when QUILLARBOR_RAW_STREAM_LOG is exactly "1":
// $HOME/.quillarbor/raw-stream-<id>.jsonl, opened for appending (0600).
[[nodiscard]] fs::UniqueFd open_raw_stream_log(const std::string& session_id);

struct ExitMonitorTimings {
  // Only when the child's pidfd cannot be watched: how often the monitor
  // checks the child instead (child_exit_watch.hpp).
  std::chrono::milliseconds fallback_poll_interval{200};
  std::chrono::milliseconds settle_delay{2000};
};

struct ExitMonitorInputs {
  shell::ApplicationHandle app;
  std::string session_id;
  std::chrono::steady_clock::time_point started;
  ChildSlot child;
  // Cancelled once the session object lets go of its presence token
  // (ClaudeProcessParts::presence); a child still running then is an orphan.
  sync::CancellationToken session_released;
  std::shared_ptr<const PersistedProcessRecord> registration;
  std::shared_ptr<const ProcessJob> job;
  StderrTail stderr_tail;
  // Closed once the child is gone, so that sends fail at once.
  StdinLineCloser stdin_closer;
  ExitMonitorTimings timings;
};

// Sleeps on the child's pidfd and the session's release (no timer while the
// child runs), so an end is seen at once. Ends at once, without a report,
// when it finds the child slot empty. Otherwise, after the settle delay, the
// session goes idle, its handle is released (agent_process_end.hpp) and the
// end is reported as the one event process_exited, whose stderr_tail holds
// the kept lines as the CLI wrote them.
boost::asio::awaitable<void> run_exit_monitor(std::shared_ptr<const ExitMonitorInputs> inputs);

}  // namespace qz::agents::claude_code
