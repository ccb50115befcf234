#pragma once
// The web-view liveness observer. Every 30 seconds it pings the interface
// with the event "wake-from-sleep" through the main window and waits up to
// 10 seconds for `wake_pong`. Misses with a harmless explanation (system
// asleep, woke less than 45 s ago, the wall clock moved on by more than 60 s
// between the starts of two rounds, as after a sleep) are logged and ignored; consecutive unexplained misses
// climb a ladder: a logged nudge, then script nudges of the web view, and at
// the fifth a reload with the wake-recovery flag set. Every round that pings
// leaves a line in the diagnostic log category "wake".
//
// The ping is the liveness check itself, not a report of a wake: it goes out
// only while an interface is attached to the main window (an open event
// stream). A core without one has nobody to answer, so it pings nothing,
// climbs no ladder and writes no line.
//
// The rounds are timed by the monotonic clock, which stands still while the
// machine sleeps; the wall clock does not, so a round that starts more than
// 60 s of wall-clock time after the one before it (two rounds are normally 30
// to 40 s apart) follows a sleep or a clock set forward.
//
// Runs on the async runtime; all waits are timer waits of the injected clock.
// Shares only the atomics of WakeSignals with the rest of the system.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/time/clock.hpp"
#include "lifecycle/wake_signals.hpp"
#include "lifecycle/wake_suppression_reason.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::lifecycle {

// The clocks and the waiting of the observer.
class LivenessClock {
 public:
  virtual ~LivenessClock() = default;
  // Unix time: the gap between rounds, and `last_wake_at`.
  [[nodiscard]] virtual time::TimePoint wall_now() const = 0;
  // Time since boot without suspended time (CLOCK_MONOTONIC): the deadline.
  [[nodiscard]] virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The system clocks with timers of the current executor.
std::shared_ptr<LivenessClock> system_liveness_clock();

// Where the "wake" lines go: the diagnostic log by default.
using DiagnosticWriter = std::function<void(std::string_view category, std::string_view line)>;

inline constexpr std::chrono::seconds kLivenessRoundWait{30};
inline constexpr std::chrono::seconds kPongDeadline{10};
inline constexpr std::chrono::milliseconds kPongPoll{100};
inline constexpr std::int64_t kPostWakeGraceSeconds = 45;
// A round that starts more than this much wall-clock time after the one
// before counts as after a wake.
inline constexpr std::chrono::seconds kWallClockGapLimit{60};
inline constexpr std::string_view kWakePingEvent = "wake-from-sleep";

// The observer's state between rounds.
class HealthCheck {
 public:
  HealthCheck(shell::ApplicationHandle app, std::shared_ptr<LivenessClock> clock, DiagnosticWriter diagnostics);

  // One round: wait, check for a sleep, ping, wait for the answer, judge.
  // Without an interface attached to the main window it stops before the
  // ping and starts the streak over.
  boost::asio::awaitable<void> run_round(const WakeSignals& signals);

  [[nodiscard]] std::uint32_t streak() const { return streak_; }

 private:
  shell::ApplicationHandle app_;
  std::shared_ptr<LivenessClock> clock_;
  DiagnosticWriter diagnostics_;
  // The wall clock at the previous round's start (at first, the task's).
  time::TimePoint previous_wall_;
  std::uint32_t streak_ = 0;
};

// The first reason (in the order asleep, post-wake grace, wall-clock gap)
// that explains a missed answer, if any. `gap`: the wall-clock time from the
// previous round's start to this one's (0 when the clock went backwards).
[[nodiscard]] std::optional<WakeSuppressionReason> find_suppression_reason(bool system_asleep,
                                                                          std::int64_t last_wake_at,
                                                                          std::int64_t now_unix_seconds,
                                                                          std::chrono::nanoseconds gap);

// The detached task: rounds until the process ends; ends at once (with a
// warning) when WakeSignals is not registered.
boost::asio::awaitable<void> health_check_loop(shell::ApplicationHandle app);
boost::asio::awaitable<void> health_check_loop(shell::ApplicationHandle app, std::shared_ptr<LivenessClock> clock,
                                               DiagnosticWriter diagnostics);

// Escalation step 0 (log only), 1 (script nudge) or 2 (recovery reload).
void escalate_missed_pong(const shell::ApplicationHandle& app, int step, const DiagnosticWriter& diagnostics);

}  // namespace qz::lifecycle
