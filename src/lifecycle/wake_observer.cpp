/*
 * Runs an endless series of liveness rounds against the main window and escalates when answers
 * stay out. Each round sleeps, measures the wall-clock gap, sends a ping and polls the shared pong
 * counter until it moves or the deadline passes. A miss first goes through
 * find_suppression_reason; only an unexplained one raises the streak, which selects the step for
 * escalate_missed_pong. The clock and the diagnostic writer are injected, so the rounds can be
 * driven without real time or a real log. The streak and the previous wall time live in
 * HealthCheck, which must therefore outlast the single round.
 */
#include "lifecycle/wake_observer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>

#include "core/log/log.hpp"
#include "lifecycle/diagnostic_log.hpp"
#include "platform/shell/webview_control.hpp"

namespace qz::lifecycle {

namespace wake_observer_detail {

constexpr const char* kLogTarget = "quillarbor_lib::lifecycle::wake_observer";
constexpr std::string_view kCategory = "wake";
constexpr std::string_view kMainLabel = "main";
constexpr int kReloadAtMisses = 5;

class SystemLivenessClock final : public LivenessClock {
 public:
  [[nodiscard]] time::TimePoint wall_now() const override { return time::system_clock().now(); }
  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  // The timer lives in the coroutine frame, so it exists until the wait has ended.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

// The paths are copied into the returned function, so the writer does not refer back to the
// application state. Without registered paths it works with default-constructed ones.
DiagnosticWriter default_diagnostics(const shell::ApplicationHandle& app) {
  const auto* registered = app.state().try_get<platform::AppPaths>();
  platform::AppPaths paths = registered != nullptr ? *registered : platform::AppPaths{};
  return [paths = std::move(paths)](std::string_view category, std::string_view line) {
    log_diagnostic_line(paths, category, line);
  };
}

}  // namespace wake_observer_detail

std::shared_ptr<LivenessClock> system_liveness_clock() {
  return std::make_shared<wake_observer_detail::SystemLivenessClock>();
}

std::optional<WakeSuppressionReason> find_suppression_reason(bool system_asleep, std::int64_t last_wake_at,
                                                            std::int64_t now_unix_seconds,
                                                            std::chrono::nanoseconds gap) {
  if (system_asleep) return WakeSuppressionReason::kSystemAsleep;
  // A stamp of 0 means that no wake was seen, and a stamp later than now is ignored. With a wake
  // at 1000, a miss at 1044 is excused (44 < 45) and one at 1045 is not.
  if (last_wake_at > 0 && last_wake_at <= now_unix_seconds && now_unix_seconds - last_wake_at < kPostWakeGraceSeconds) {
    return WakeSuppressionReason::kPostWakeGrace;
  }
  if (gap > kWallClockGapLimit) return WakeSuppressionReason::kWallClockGap;
  return std::nullopt;
}

// The first wall time is read through clock_, not the parameter, which has been moved from by
// then. This relies on clock_ being declared before previous_wall_ in the class.
HealthCheck::HealthCheck(shell::ApplicationHandle app, std::shared_ptr<LivenessClock> clock,
                         DiagnosticWriter diagnostics)
    : app_(std::move(app)), clock_(std::move(clock)), diagnostics_(std::move(diagnostics)),
      previous_wall_(clock_->wall_now()) {}

boost::asio::awaitable<void> HealthCheck::run_round(const WakeSignals& signals) {
  using namespace wake_observer_detail;
  co_await clock_->sleep(kLivenessRoundWait);

  const time::TimePoint wall = clock_->wall_now();
  // A wall clock set back would make the difference negative; it is clamped to zero and so never
  // counts as a sleep.
  const auto gap = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - previous_wall_),
                            std::chrono::nanoseconds::zero());
  // Stored before any early return, so that one long gap is seen by one round only and the next
  // measures from here.
  previous_wall_ = wall;
  const std::int64_t now_seconds = std::max<std::int64_t>(time::to_unix_seconds(wall), 0);

  if (gap > kWallClockGapLimit) {
    const auto gap_seconds = std::chrono::duration_cast<std::chrono::seconds>(gap).count();
    QZ_LOG_INFO(kLogTarget, "[lifecycle] wall-clock gap of {}s detected \xE2\x80\x94 system likely woke from sleep",
                gap_seconds);
    diagnostics_(kCategory, fmt::format("rs:long-gap | gap_s={}", gap_seconds));
  }

  // A missing window ends the round with the streak unchanged, unlike a window without an
  // interface, which clears it.
  const auto window = app_.get_window(kMainLabel);
  if (!window) {
    diagnostics_(kCategory, "rs:window-closed");
    co_return;
  }
  // Nobody to answer: no ping, and a later interface starts a fresh ladder.
  if (!window->has_interface_attached()) {
    streak_ = 0;
    co_return;
  }
  // Must be read before the ping goes out: an answer arriving in between would otherwise already
  // be in the snapshot and look like a miss.
  const std::uint64_t snapshot = signals.pong_counter->load();
  app_.emit_json_to(kMainLabel, kWakePingEvent, "null");

  // Measured on the steady clock, so that setting the wall clock during the wait neither shortens
  // nor stretches it.
  const auto deadline = clock_->steady_now() + kPongDeadline;
  bool answered = false;
  for (;;) {
    // The counter is checked before the deadline, so an answer that came during the last sleep
    // still counts. Any increase is enough; the pong is not matched to a particular ping.
    if (signals.pong_counter->load() > snapshot) {
      answered = true;
      break;
    }
    if (clock_->steady_now() >= deadline) break;
    co_await clock_->sleep(kPongPoll);
  }

  if (answered) {
    streak_ = 0;
    diagnostics_(kCategory, "rs:check-alive");
    co_return;
  }
  // The interface went away while we waited: its silence is no fault.
  if (!window->has_interface_attached()) {
    streak_ = 0;
    co_return;
  }
  // Signals that are not there read as "not asleep" and "no wake seen". The time and the gap are
  // those taken at the start of the round, before the wait for the answer.
  const auto reason =
      find_suppression_reason(signals.system_asleep && signals.system_asleep->load(),
                              signals.last_wake_at ? signals.last_wake_at->load() : 0, now_seconds, gap);
  // An excused miss clears the streak too, so only unexplained misses in a row climb the ladder.
  if (reason) {
    streak_ = 0;
    QZ_LOG_INFO(kLogTarget, "[lifecycle] missed pong suppressed ({}) \xE2\x80\x94 not escalating", debug_name(*reason));
    diagnostics_(kCategory, fmt::format("rs:stale-suppressed | reason={}", debug_name(*reason)));
    co_return;
  }
  // Stops at the maximum instead of wrapping round to 0.
  if (streak_ < std::numeric_limits<std::uint32_t>::max()) ++streak_;
  diagnostics_(kCategory, fmt::format("rs:stale-pong | timeout_s={} | streak={}", kPongDeadline.count(), streak_));
  // Streak 1 gives step 0, streaks 2 to 4 give step 1, and streak 5 gives step 2.
  const int step = streak_ == 1 ? 0 : streak_ < kReloadAtMisses ? 1 : 2;
  escalate_missed_pong(app_, step, diagnostics_);
  // After the reload step the ladder starts over, so another five misses are needed before the
  // next one.
  if (streak_ >= kReloadAtMisses) streak_ = 0;
}

// Failures are logged and written to the diagnostics but not returned, so the round goes on the
// same way whatever happened here. Any step other than 0 or 1 takes the reload branch.
void escalate_missed_pong(const shell::ApplicationHandle& app, int step, const DiagnosticWriter& diagnostics) {
  using namespace wake_observer_detail;
  switch (step) {
    case 0:
      QZ_LOG_INFO(kLogTarget, "[lifecycle] no {} reply within {}s \xE2\x80\x94 nudging webview to repaint", "wake_pong",
                  kPongDeadline.count());
      diagnostics(kCategory, "rs:repaint-issued");
      return;
    case 1: {
      QZ_LOG_INFO(kLogTarget, "[lifecycle] missed pong escalation: repaint + JS eval to wake WebContent");
      diagnostics(kCategory, "rs:repaint-issued");
      if (!app.get_window(kMainLabel)) {
        diagnostics(kCategory, "rs:eval-nudge-skipped | reason=window-missing");
        return;
      }
      // The script has no effect of its own; the point is that the web view has to run something.
      auto evaluated = shell::request_eval_script(app, kMainLabel, "void 0");
      if (evaluated.has_value()) {
        diagnostics(kCategory, "rs:eval-nudge");
      } else {
        QZ_LOG_WARN(kLogTarget, "[lifecycle] eval-nudge failed: {}", evaluated.error());
        diagnostics(kCategory, fmt::format("rs:eval-nudge-failed | error={}", evaluated.error()));
      }
      return;
    }
    default: {
      QZ_LOG_WARN(kLogTarget, "[lifecycle] {} consecutive missed pongs \xE2\x80\x94 reloading webview as last resort",
                  kReloadAtMisses);
      // The flag is set before the reload is requested, so that the newly loaded interface can
      // already find it.
      if (auto* signals = app.state().try_get<WakeSignals>(); signals != nullptr && signals->wake_recovery_reload) {
        signals->wake_recovery_reload->store(true);
      } else {
        QZ_LOG_WARN(kLogTarget, "[lifecycle] AppState missing \xE2\x80\x94 cannot set wake_recovery_reload flag");
      }
      if (!app.get_window(kMainLabel)) {
        diagnostics(kCategory, "rs:reload-skipped | reason=window-missing");
        return;
      }
      auto reloaded = shell::request_reload(app, kMainLabel);
      if (reloaded.has_value()) {
        diagnostics(kCategory, "rs:reload-issued");
      } else {
        QZ_LOG_WARN(kLogTarget, "[lifecycle] reload failed: {}", reloaded.error());
        diagnostics(kCategory, fmt::format("rs:reload-failed | error={}", reloaded.error()));
      }
      return;
    }
  }
}

// The writer is built in its own statement because app is moved in the next one, and the order in
// which arguments are evaluated is not fixed.
boost::asio::awaitable<void> health_check_loop(shell::ApplicationHandle app) {
  auto diagnostics = wake_observer_detail::default_diagnostics(app);
  return health_check_loop(std::move(app), system_liveness_clock(), std::move(diagnostics));
}

boost::asio::awaitable<void> health_check_loop(shell::ApplicationHandle app, std::shared_ptr<LivenessClock> clock,
                                               DiagnosticWriter diagnostics) {
  // Looked up before app is moved into the check. The pointer is used for as long as the loop
  // runs, so the registered object must stay alive that long.
  const auto* signals = app.state().try_get<WakeSignals>();
  if (signals == nullptr) {
    QZ_LOG_WARN(wake_observer_detail::kLogTarget, "[lifecycle] AppState unavailable \xE2\x80\x94 health-check loop exiting");
    co_return;
  }
  HealthCheck check(std::move(app), std::move(clock), std::move(diagnostics));
  for (;;) co_await check.run_round(*signals);
}

}  // namespace qz::lifecycle
