/*
 * Sees one agent process through to its end and tells the frontend about it. Unless someone else
 * took the child, each outcome of the watch runs the same sequence: close stdin, end the job,
 * settle or reap the child, pause, report, release the session. Whether the job could be ended is
 * carried through that sequence, because it decides if the ownership record may be settled and is
 * passed on when the session is released.
 */
#include "agents/acp/acp_process_monitor.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_events.hpp"
#include "agents/agent_process_end.hpp"
#include "core/log/log.hpp"

namespace qz::agents::acp {

namespace acp_process_monitor_detail {

// The timer lives in the coroutine's frame, so it outlasts the wait, and no thread is blocked
// meanwhile.
boost::asio::awaitable<void> acp_monitor_pause(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::string exit_code_debug(const std::optional<std::int32_t>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace acp_process_monitor_detail

boost::asio::awaitable<void> run_acp_process_monitor(std::shared_ptr<const AcpMonitorInputs> inputs) {
  using namespace acp_process_monitor_detail;
  namespace fe = agents::frontend_event;
  // The by-value shared pointer sits in the coroutine frame, which keeps this reference valid
  // across every suspension below.
  const AcpMonitorInputs& in = *inputs;
  const auto pid = in.registration->child.pid;
  auto watched = co_await watch_shared_child(in.child.slot, in.child.released, in.timings.fallback_poll_interval);
  if (watched.end == ChildWatchEnd::kTakenElsewhere) co_return;
  if (watched.end == ChildWatchEnd::kUninspectable) {
    QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] failed to inspect child PID {}: {}", in.label, pid, watched.error);
  } else if (watched.end == ChildWatchEnd::kOrphaned) {
    QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] session handle dropped; terminating orphaned PID {}", in.label, pid);
  }
  const std::optional<std::int32_t> exit_code = watched.exit_code;
  // Dereferenced further down for a child that did not exit, so the watch must have handed the
  // child over for both of those ends.
  std::optional<process::ChildProcess>& taken = watched.taken;

  // Done before the next suspension, so a send made while the job is being ended already fails.
  in.stdin_closer.close();
  auto job = in.job;
  auto ended = co_await end_process_job(std::move(job));
  if (watched.end == ChildWatchEnd::kExited) {
    // An exited leader can leave descendants running, so the record is settled only after the
    // whole job has ended; otherwise it is kept.
    if (ended.has_value()) {
      (void)co_await settle_reaped_child(*in.registration, "acp monitor");
    } else {
      QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] could not terminate contained descendants after leader exit: {}",
                  in.label, ended.error());
    }
  } else {
    const bool orphan = watched.end == ChildWatchEnd::kOrphaned;
    std::string label;
    if (ended.has_value()) {
      label = orphan ? "acp orphan monitor" : "acp monitor";
    } else {
      QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] {}containment termination failed; retaining receipt: {}", in.label,
                  orphan ? "orphan " : "", ended.error());
      label = orphan ? "acp orphan direct-child fallback" : "acp monitor direct-child fallback";
    }
    // Without a proven end of the job the registration stays for recovery.
    const PersistedProcessRecord* registration = ended.has_value() ? in.registration.get() : nullptr;
    (void)co_await reap_owned_child(*taken, std::move(label), registration);
  }

  const bool abnormal = is_abnormal_end(exit_code);
  if (abnormal) {
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - in.started);
    QZ_LOG_WARN(kAcpTarget, "[acp {}] {} child exited abnormally (code {}) after {}ms; stderr tail: {}", in.label,
                in.name, exit_code_debug(exit_code), ran.count(),
                agents::stderr_tail_text(in.stderr_tail).value_or("<empty>"));
  }
  co_await acp_monitor_pause(in.timings.settle_delay);
  // A turn the agent ran when it went was closed by its prompt watcher, whose
  // request ended with the agent's output: the report here is the end alone,
  // and the tail is what the agent wrote, line for line.
  if (abnormal) {
    const std::string failure = fmt::format("{} acp exited unexpectedly (code {})", in.name, exit_code_debug(exit_code));
    emit_event_for(in.app, in.agent, fe::ProcessError{in.session_id, failure, std::nullopt, std::nullopt});
  }
  // Read anew after the pause, so it can hold lines that the warning above did not have yet.
  auto tail = agents::stderr_tail_text(in.stderr_tail);
  co_await release_ended_agent(in.app, in.session_id, in.registration->record_id, ended.has_value());
  // Measured after the cleanup and the pause, so it exceeds the time in the warning: a child that
  // dies after 5 s reports at least 7000 ms with the default settle delay.
  const auto elapsed = std::chrono::steady_clock::now() - in.started;
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  emit_event_for(in.app, in.agent, fe::ProcessExited{in.session_id, exit_code, std::move(tail), elapsed_ms});
}

}  // namespace qz::agents::acp
