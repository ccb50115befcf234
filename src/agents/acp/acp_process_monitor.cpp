#include "agents/acp/acp_process_monitor.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_events.hpp"
#include "core/log/log.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::agents::acp {

namespace acp_process_monitor_detail {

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
  namespace fe = claude_code::frontend_event;
  const AcpMonitorInputs& in = *inputs;
  enum class Outcome { kRunning, kExited, kUninspectable, kOrphan };
  Outcome outcome = Outcome::kRunning;
  std::optional<std::int32_t> exit_code;
  std::optional<process::ChildProcess> taken;
  const auto pid = in.registration->child.pid;
  for (bool first = true; outcome == Outcome::kRunning; first = false) {
    if (!first) co_await acp_monitor_pause(in.timings.poll_interval);
    auto slot = co_await in.child->lock();
    if (!slot->has_value()) co_return;
    auto status = (*slot)->try_wait();
    if (!status.has_value()) {
      QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] failed to inspect child PID {}: {}", in.label, pid,
                  status.error().display());
      taken = std::move(**slot);
      slot->reset();
      outcome = Outcome::kUninspectable;
    } else if (status->has_value()) {
      if ((*status)->signal == 0) exit_code = (*status)->code;
      slot->reset();
      outcome = Outcome::kExited;
    } else if (in.child.use_count() == 1) {
      QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] session handle dropped; terminating orphaned PID {}", in.label, pid);
      taken = std::move(**slot);
      slot->reset();
      outcome = Outcome::kOrphan;
    }
  }

  in.stdin_closer.close();
  auto job = in.job;
  auto ended = co_await end_process_job(std::move(job));
  if (outcome == Outcome::kExited) {
    if (ended.has_value()) {
      (void)co_await settle_reaped_child(*in.registration, "acp monitor");
    } else {
      QZ_LOG_WARN(kAcpConnectionTarget, "[acp {}] could not terminate contained descendants after leader exit: {}",
                  in.label, ended.error());
    }
  } else {
    const bool orphan = outcome == Outcome::kOrphan;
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

  auto tail = claude_code::stderr_tail_text(in.stderr_tail);
  const bool abnormal = exit_code != 0;
  if (abnormal) {
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - in.started);
    QZ_LOG_WARN(kAcpTarget, "[acp {}] {} child exited abnormally (code {}) after {}ms; stderr tail: {}", in.label,
                in.name, exit_code_debug(exit_code), ran.count(), tail.value_or("<empty>"));
  }
  co_await acp_monitor_pause(in.timings.settle_delay);
  if (abnormal) {
    emit_event_for(in.app, in.agent,
                   fe::ProcessError{in.session_id,
                                    fmt::format("{} acp exited unexpectedly (code {})", in.name,
                                                exit_code_debug(exit_code)),
                                    std::nullopt, std::nullopt});
  }
  const auto elapsed = std::chrono::steady_clock::now() - in.started;
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  emit_event_for(in.app, in.agent, fe::ProcessExited{in.session_id, exit_code, std::move(tail), elapsed_ms});
}

}  // namespace qz::agents::acp

#pragma GCC diagnostic pop
