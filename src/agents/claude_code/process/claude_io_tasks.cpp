/*
 * Serves the standard streams of one CLI child and reports how it ended. The stdin and stderr
 * coroutines each take over their descriptor; stderr lines collect in a shared tail, which the
 * exit monitor reads for its report. The monitor waits for the child, closes the stdin queue, ends
 * the rest of the process tree, reaps or settles the child, and after a delay releases the agent
 * and emits the exit event. Keep that order: the tail is complete only after the delay, and the
 * release depends on whether the tree was ended.
 */
#include "agents/claude_code/process/claude_io_tasks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>

#include "agents/agent_process_end.hpp"
#include "agents/app_state.hpp"
#include "agents/claude_code/routing/message_router.hpp"
#include "agents/events/emit_path.hpp"
#include "agents/process/child_exit_watch.hpp"
#include "agents/rpc/async_line_reader.hpp"
#include "agents/rpc/stdin_writer_task.hpp"
#include "agents/user_folders.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::claude_code {

namespace claude_io_detail {

// Runs on the awaiting coroutine's own executor, so the wait suspends the coroutine and blocks no
// thread.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Ends the rest of the tree after the leader or a failed child; true when the
// job is proven empty.
boost::asio::awaitable<bool> end_job(const ExitMonitorInputs& in, std::string_view failure_lead) {
  // The inputs are const and shared, so the pointer is copied and the copy is moved into the call;
  // in.job stays usable.
  auto job = in.job;
  auto ended = co_await end_process_job(std::move(job));
  if (ended.has_value()) co_return true;
  // A failure is logged and turned into false rather than thrown, so the monitor still goes on to
  // reap the child and report the end.
  QZ_LOG_WARN(kClaudeProcessTarget, "[monitor:{}] {}: {}", in.session_id, failure_lead, ended.error());
  co_return false;
}

rpc::LineRules claude_stderr_rules() {
  auto rules = rpc::stderr_line_rules();
  // With the shared rule left on, one badly encoded line would end the capture and the later lines
  // would be lost from the exit report.
  rules.end_at_malformed_utf8 = false;
  return rules;
}

void keep_stderr_line(const std::string& session_id, rpc::LineView line, const StderrTail& tail) {
  // Drops a single trailing carriage return, so "error\r" is kept as "error".
  if (line.text.ends_with('\r')) line.text.remove_suffix(1);
  std::string text = stderr_tail_line(line);
  // Logged before the next call, which moves the text away.
  QZ_LOG_DEBUG(kClaudeProcessTarget, "[stderr:{}] {}", session_id, text);
  keep_in_stderr_tail(tail, std::move(text), kStderrTailLines);
}

}  // namespace claude_io_detail

boost::asio::awaitable<void> write_claude_stdin(fs::UniqueFd stdin_fd, StdinLineReceiver lines) {
  StdinWriterHooks hooks;
  // The coroutine returns nothing, so a write failure shows up here only through this hook.
  hooks.on_failure = [](const IoError& error) {
    QZ_LOG_WARN(kClaudeProcessTarget, "Failed to write to stdin: {}", error.display());
  };
  co_await write_stdin_lines(std::move(stdin_fd), std::move(lines), std::move(hooks));
  QZ_LOG_DEBUG(kClaudeProcessTarget, "Stdin writer task finished");
}

boost::asio::awaitable<void> read_stderr_tail(std::string session_id, fs::UniqueFd stderr_fd, StderrTail tail) {
  rpc::AsyncLineReader reader(co_await boost::asio::this_coro::executor, std::move(stderr_fd),
                              claude_io_detail::claude_stderr_rules());
  // The inner loop takes lines until none is left before the outer loop waits for more input; a
  // false read() ends the task.
  while (co_await reader.read()) {
    while (auto line = reader.next_line()) claude_io_detail::keep_stderr_line(session_id, *line, tail);
  }
}

std::string parse_failure_message(std::string_view detail) {
  // The detail is passed as an argument and not joined into the format string, so braces in it are
  // printed as they are.
  return fmt::format(
      "The Claude Code CLI is producing output we cannot parse ({}). This usually means the installed CLI is too old. "
      "Update it from the Quillarbor Welcome screen (Re-check \xE2\x86\x92 Update), or run `claude update`, then "
      "restart Quillarbor.",
      detail);
}

void emit_parse_failure_notice(const shell::ApplicationHandle& app, const std::string& session_id,
                               std::string_view detail) {
  EventEmitter emitter(app);
  const FrontendEvent event = frontend_event::ProcessError{session_id, parse_failure_message(detail), std::nullopt, std::nullopt};
  auto result = emitter.emit_agent_event(std::string(kChatEventPrefix) + session_id, event);
  if (result.outcome == AgentEmitOutcome::kFailed) {
    QZ_LOG_WARN(kClaudeProcessTarget, "[process:{}] failed to emit protocol-failure event: {}", session_id,
                result.error);
  }
  // Called after a failed local emission too, and given its result, so the remote side is not
  // skipped.
  emitter.publish_remote(std::string(kChatEventPrefix) + session_id, result);
}

// An empty descriptor means no capture. Each failure returns one after a warning; a log that was
// not asked for returns one silently.
fs::UniqueFd open_raw_stream_log(const std::string& session_id) {
  const char* wanted = std::getenv("QUILLARBOR_RAW_STREAM_LOG");
  if (wanted == nullptr || std::string_view(wanted) != "1") return {};
  auto folder = user_quillarbor_dir();
  if (!folder) {
    QZ_LOG_WARN(kClaudeProcessTarget, "[raw-stream-log] cannot create dir: home directory is unknown");
    return {};
  }
  if (auto created = fs::create_private_dirs(*folder); !created) {
    QZ_LOG_WARN(kClaudeProcessTarget, "[raw-stream-log] cannot create dir: {}", created.error().display());
    return {};
  }
  const auto path = *folder / ("raw-stream-" + session_id + ".jsonl");
  // Appending means a second run with the same session id adds to the existing file instead of
  // replacing it.
  auto file = fs::open_for_append(path, 0600);
  if (!file) {
    QZ_LOG_WARN(kClaudeProcessTarget, "[raw-stream-log] cannot open {}: {}", path.string(), file.error().display());
    return {};
  }
  QZ_LOG_INFO(kClaudeProcessTarget, "[raw-stream-log] capturing CLI stdout to {}", path.string());
  return std::move(*file);
}

boost::asio::awaitable<void> run_exit_monitor(std::shared_ptr<const ExitMonitorInputs> inputs) {
  using namespace claude_io_detail;
  // The coroutine holds the shared pointer by value, so this reference stays valid across the
  // waits below.
  const ExitMonitorInputs& in = *inputs;
  auto watched = co_await watch_shared_child(in.child, in.session_released, in.timings.fallback_poll_interval);
  // Another owner has the child, so nothing here may close stdin, end the job or report.
  if (watched.end == ChildWatchEnd::kTakenElsewhere) co_return;
  if (watched.end == ChildWatchEnd::kUninspectable) {
    QZ_LOG_ERROR(kClaudeProcessTarget, "[monitor:{}] Failed to check child: {}", in.session_id, watched.error);
  } else if (watched.end == ChildWatchEnd::kOrphaned) {
    QZ_LOG_WARN(kClaudeProcessTarget, "[monitor:{}] session handle dropped; terminating orphaned CLI PID {}",
                in.session_id, in.registration->child.pid);
  }
  const std::optional<std::int32_t> exit_code = watched.exit_code;
  // The branch for orphaned and uninspectable children dereferences this, so it relies on the
  // watch handing the child over in those two cases.
  std::optional<process::ChildProcess>& taken = watched.taken;

  // Comes before the waits below, so that senders already fail while the tree is still being
  // ended.
  in.stdin_closer.close();
  bool tree_ended = false;
  if (watched.end == ChildWatchEnd::kExited) {
    // The leader has exited, but its descendants may still run. The ownership record is settled
    // only once the job is proven empty.
    tree_ended = co_await end_job(in, "could not terminate contained descendants after leader exit");
    if (tree_ended) {
      (void)co_await settle_reaped_child(*in.registration, "claude monitor");
    }
  } else {
    // Here the child itself still has to be reaped. The record goes along only when the job is
    // proven empty; otherwise nullptr is passed and the record is kept.
    const bool orphan = watched.end == ChildWatchEnd::kOrphaned;
    const bool job_ended = co_await end_job(in, orphan ? "orphan containment termination failed; retaining receipt"
                                                       : "containment termination failed; retaining receipt");
    tree_ended = job_ended;
    if (job_ended) {
      (void)co_await reap_owned_child(*taken, orphan ? "claude orphan monitor" : "claude monitor",
                                      in.registration.get());
    } else {
      (void)co_await reap_owned_child(
          *taken, orphan ? "claude orphan direct-child fallback" : "claude monitor direct-child fallback", nullptr);
    }
  }

  // Measured before the settle delay, so a child that ran 5000 ms is reported with about 5000 and
  // not 7000.
  const auto elapsed = std::chrono::steady_clock::now() - in.started;
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // Lines that stderr still delivers during this delay get into the tail, which is read right
  // after it.
  co_await sleep_for(in.timings.settle_delay);
  auto tail = stderr_tail_text(in.stderr_tail);
  QZ_LOG_INFO(kClaudeProcessTarget, "[monitor:{}] Process exited with code {} after {}ms", in.session_id,
              exit_code ? fmt::format("Some({})", *exit_code) : std::string("None"), elapsed_ms);
  // The release comes before the event, so whoever reacts to the exit finds the agent already
  // released. The record id tells which process has ended.
  co_await release_ended_agent(in.app, in.session_id, in.registration->record_id, tree_ended);
  // The end is one event: readers of the chat (the interface, a managed
  // turn's attestation) take the exit code and the tail from it.
  EventEmitter emitter(in.app);
  const FrontendEvent event = frontend_event::ProcessExited{in.session_id, exit_code, std::move(tail), elapsed_ms};
  emitter.emit(std::string(kChatEventPrefix) + in.session_id, event, "process-exited");
}

}  // namespace qz::agents::claude_code
