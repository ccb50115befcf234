/*
 * Watches one Codex app-server process until it ends, cleans up after it and reports the end to
 * the interface. Whatever the watch finds, except a child taken elsewhere, control goes through
 * the same stages: close standard input, end the job, settle or reap the child, then emit the
 * closing events. Whether the job was proven empty is carried along, since it decides what happens
 * to the process record. The closing events have a fixed order: error, end of the turn, process
 * exited.
 */
#include "agents/codex/codex_monitor.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agents/agent_process_end.hpp"
#include "agents/codex/codex_events.hpp"
#include "core/log/log.hpp"

namespace qz::agents::codex {

namespace codex_monitor_detail {

// Suspends the coroutine on its own executor, so no thread is blocked during the delay.
boost::asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// True when the job is proven empty; the failure is logged with `lead`.
boost::asio::awaitable<bool> end_codex_job(const CodexMonitorInputs& in, std::string_view lead) {
  // Copied because the inputs are const and shared, while end_process_job is given a handle to
  // move from.
  auto job = in.job;
  auto ended = co_await end_process_job(std::move(job));
  if (ended.has_value()) co_return true;
  QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] {}: {}", in.session_id, lead, ended.error());
  co_return false;
}

}  // namespace codex_monitor_detail

// The shared pointer lives in the coroutine frame and keeps the inputs alive across each
// suspension; the reference below depends on it.
boost::asio::awaitable<void> run_codex_monitor(std::shared_ptr<const CodexMonitorInputs> inputs) {
  using namespace codex_monitor_detail;
  const CodexMonitorInputs& in = *inputs;
  auto watched = co_await watch_shared_child(in.child.slot, in.child.released, in.timings.fallback_poll_interval);
  // Whoever took the child deals with its end, so nothing is closed, released or emitted here.
  if (watched.end == ChildWatchEnd::kTakenElsewhere) co_return;
  if (watched.end == ChildWatchEnd::kUninspectable) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] failed to inspect child PID {}: {}", in.session_id,
                in.registration->child.pid, watched.error);
  } else if (watched.end == ChildWatchEnd::kOrphaned) {
    // Nobody but the monitor holds the child any more: its session is gone.
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] session handle dropped; terminating orphaned PID {}", in.session_id,
                in.registration->child.pid);
  }
  const std::optional<std::int32_t> exit_code = watched.exit_code;
  std::optional<process::ChildProcess>& taken = watched.taken;

  in.stdin_closer.close();
  bool tree_ended = false;
  // The child itself is gone, but its descendants may still run, so the job is ended here too. The
  // record is settled only once that succeeded.
  if (watched.end == ChildWatchEnd::kExited) {
    const bool ended = co_await end_codex_job(in, "could not terminate descendants after app-server exit");
    tree_ended = ended;
    if (ended) {
      (void)co_await settle_reaped_child(*in.registration, "codex monitor");
    }
  } else {
    // Two endings reach this branch, orphaned and uninspectable. Both need watched.taken to be
    // filled, since it is dereferenced below.
    const bool orphan = watched.end == ChildWatchEnd::kOrphaned;
    const std::string_view lead =
        orphan ? "could not terminate descendants after owner drop" : "could not terminate descendants after monitor failure";
    const bool ended = co_await end_codex_job(in, lead);
    tree_ended = ended;
    std::string label;
    if (ended) {
      label = orphan ? "codex orphan monitor" : "codex monitor";
    } else {
      label = orphan ? "codex orphan direct-child fallback" : "codex monitor direct-child fallback";
    }
    // A null record goes in when the job could not be ended, in line with the exited branch, which
    // then skips settling.
    const PersistedProcessRecord* registration = ended ? in.registration.get() : nullptr;
    (void)co_await reap_owned_child(*taken, std::move(label), registration);
  }

  // Measured before the settle delay, so that pause is not counted, but the time spent ending the
  // job is.
  const auto elapsed = std::chrono::steady_clock::now() - in.started;
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // The stderr tail is filled by a separate task; the pause gives it time to take in the last
  // lines before they are read.
  co_await pause_for(in.timings.settle_delay);
  auto tail = displayed_stderr_tail(in.stderr_tail);
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] Process exited with code {} after {}ms", in.session_id,
              exit_code ? fmt::format("Some({})", *exit_code) : std::string("None"), elapsed_ms);
  // Remembered before the id is cleared, because both the error and the turn's end below depend on
  // it.
  bool turn_open = false;
  if (in.thread_state && in.thread_state->active_turn_id()) {
    in.thread_state->set_active_turn_id(std::nullopt);
    turn_open = true;
  }
  namespace fe = agents::frontend_event;
  // An open turn makes even an otherwise normal exit an error, as its reply was cut short.
  if (is_abnormal_end(exit_code) || turn_open) {
    emit_codex_session_event(
        in.app, fe::ProcessError{in.session_id,
                                 agent_exit_error("Codex exited unexpectedly", exit_code, stderr_reason(tail)),
                                 std::nullopt, std::nullopt});
  }
  if (turn_open) {
    fe::TurnComplete ended{};
    ended.session_id = in.session_id;
    ended.stop_reason = "error";
    emit_codex_session_event(in.app, ended);
  }
  // Awaited before the last event, so the release has finished by the time ProcessExited goes out.
  co_await release_ended_agent(in.app, in.session_id, in.registration->record_id, tree_ended);
  emit_codex_session_event(in.app, fe::ProcessExited{in.session_id, exit_code, std::move(tail), elapsed_ms});
}

}  // namespace qz::agents::codex
