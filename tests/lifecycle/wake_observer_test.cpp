#include "lifecycle/wake_observer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/log/capture_logs.hpp"
#include "lifecycle/wake_signals.hpp"
#include "platform/shell/webview_control.hpp"

namespace qz::lifecycle {
namespace {

using namespace std::chrono_literals;

// Time moves only when the observer sleeps; sleeping returns at once. A
// machine that sleeps advances the wall clock alone.
class SteppedClock final : public LivenessClock {
 public:
  [[nodiscard]] time::TimePoint wall_now() const override { return wall; }
  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override { return steady; }
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    wall += duration;
    steady += duration;
    co_return;
  }
  void suspend_for(std::chrono::nanoseconds duration) {
    wall += std::chrono::duration_cast<time::TimePoint::duration>(duration);
  }
  time::TimePoint wall = time::from_unix_seconds(1'700'000'000);
  std::chrono::steady_clock::time_point steady{};
};

// The interface: answers pings with wake_pong while alive; records the
// shell requests it receives.
class FakeInterface final : public shell::EventSink {
 public:
  explicit FakeInterface(std::shared_ptr<std::atomic<std::uint64_t>> pongs) : pongs_(std::move(pongs)) {}
  void deliver(std::string_view target, std::string_view event, const std::string& payload) override {
    events.push_back(std::string(target) + " " + std::string(event) + " " + payload);
    if (event == kWakePingEvent && alive) pongs_->fetch_add(1);
  }
  bool alive = true;
  std::vector<std::string> events;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> pongs_;
};

class WakeObserverTest : public ::testing::Test {
 protected:
  WakeObserverTest() {
    app.state().manage(state);
    app.set_event_sink(interface);
    window->note_interface_attached();
  }

  // Runs one round and returns the diagnostic lines it wrote.
  std::vector<std::string> round() {
    lines.clear();
    boost::asio::io_context io;
    boost::asio::co_spawn(io, check.run_round(*state), boost::asio::detached);
    io.run();
    return lines;
  }

  std::shared_ptr<WakeSignals> state = std::make_shared<WakeSignals>();
  shell::ApplicationHandle app;
  std::shared_ptr<shell::Window> window = app.create_window("main");
  std::shared_ptr<FakeInterface> interface = std::make_shared<FakeInterface>(state->pong_counter);
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::vector<std::string> lines;
  HealthCheck check{app, clock, [this](std::string_view category, std::string_view line) {
                      EXPECT_EQ(category, "wake");
                      lines.emplace_back(line);
                    }};
};

using Lines = std::vector<std::string>;

TEST_F(WakeObserverTest, AnsweringInterfaceLeavesOneLinePerRound) {
  log::testing::CaptureLogs logs;
  EXPECT_EQ(round(), Lines{"rs:check-alive"});
  EXPECT_EQ(round(), Lines{"rs:check-alive"});
  EXPECT_TRUE(logs.messages().empty());
  EXPECT_EQ(interface->events, (Lines{"main wake-from-sleep null", "main wake-from-sleep null"}));
}

// A frozen interface: four nudges (one log-only, three script nudges), then a
// reload with the recovery flag, and the ladder starts over.
TEST_F(WakeObserverTest, FrozenInterfaceClimbsTheLadder) {
  interface->alive = false;
  EXPECT_EQ(round(), (Lines{"rs:stale-pong | timeout_s=10 | streak=1", "rs:repaint-issued"}));
  for (int streak = 2; streak <= 4; ++streak) {
    SCOPED_TRACE(streak);
    EXPECT_EQ(round(), (Lines{"rs:stale-pong | timeout_s=10 | streak=" + std::to_string(streak), "rs:repaint-issued",
                              "rs:eval-nudge"}));
  }
  EXPECT_FALSE(state->wake_recovery_reload->load());
  log::testing::CaptureLogs logs;
  EXPECT_EQ(round(), (Lines{"rs:stale-pong | timeout_s=10 | streak=5", "rs:reload-issued"}));
  EXPECT_TRUE(state->wake_recovery_reload->load());
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[lifecycle] 5 consecutive missed pongs \xE2\x80\x94 reloading webview as last resort"));
  EXPECT_EQ(check.streak(), 0U);
  EXPECT_EQ(round(), (Lines{"rs:stale-pong | timeout_s=10 | streak=1", "rs:repaint-issued"}));

  int evals = 0;
  int reloads = 0;
  for (const auto& event : interface->events) {
    evals += event == "main shell:eval-script {\"script\":\"void 0\"}" ? 1 : 0;
    reloads += event == "main shell:reload null" ? 1 : 0;
  }
  EXPECT_EQ(evals, 3);
  EXPECT_EQ(reloads, 1);
  // The wait for the answer lasted the full 10 s deadline each round.
  EXPECT_EQ(clock->steady.time_since_epoch(), 6 * (30s + 10s));
}

// A round 61 s of wall-clock time after the one before (its 10 s unanswered
// wait, a 21 s sleep, the 30 s round wait): the gap line and the
// suppression, and the streak starts over.
TEST_F(WakeObserverTest, SleepExplainsAMiss) {
  interface->alive = false;
  round();
  EXPECT_EQ(check.streak(), 1U);
  clock->suspend_for(21s);
  log::testing::CaptureLogs logs;
  const Lines lines_of_round = round();
  EXPECT_EQ(lines_of_round, (Lines{"rs:long-gap | gap_s=61", "rs:stale-suppressed | reason=WallClockGap"}));
  EXPECT_TRUE(logs.contains(log::Level::kInfo, "[lifecycle] wall-clock gap of 61s detected"));
  EXPECT_TRUE(logs.contains(log::Level::kInfo, "[lifecycle] missed pong suppressed (WallClockGap) \xE2\x80\x94 not escalating"));
  EXPECT_EQ(check.streak(), 0U);
}

// Catches a gap measured as time slept rather than as the wall clock's move
// between two round starts: exactly 60 s is no gap and 60.5 s is (with its
// whole seconds), a clock set forward explains a miss like a sleep does, and
// one set back gives a gap of 0.
TEST_F(WakeObserverTest, TheGapIsTheWallClockBetweenRoundStarts) {
  EXPECT_EQ(round(), Lines{"rs:check-alive"});
  clock->wall += 30s;
  EXPECT_EQ(round(), Lines{"rs:check-alive"});
  clock->wall += 30500ms;
  EXPECT_EQ(round(), (Lines{"rs:long-gap | gap_s=60", "rs:check-alive"}));
  interface->alive = false;
  clock->wall += 2h;
  EXPECT_EQ(round(), (Lines{"rs:long-gap | gap_s=7230", "rs:stale-suppressed | reason=WallClockGap"}));
  clock->wall -= 5h;
  EXPECT_EQ(round(), (Lines{"rs:stale-pong | timeout_s=10 | streak=1", "rs:repaint-issued"}));
}

// Catches the liveness ladder run for nobody: a core without an interface on
// its main window pinged "wake-from-sleep" every 40 s (30 s round, 10 s
// unanswered wait), logged every miss and reloaded every fifth round.
TEST_F(WakeObserverTest, NoInterfaceAttachedStaysQuiet) {
  interface->alive = false;
  round();
  round();
  EXPECT_EQ(check.streak(), 2U);
  window->note_interface_detached();
  interface->events.clear();
  log::testing::CaptureLogs logs;
  for (int i = 0; i < 12; ++i) EXPECT_EQ(round(), Lines{});
  EXPECT_TRUE(interface->events.empty());
  EXPECT_TRUE(logs.messages().empty());
  EXPECT_FALSE(state->wake_recovery_reload->load());
  // An interface that attaches later starts a fresh ladder.
  window->note_interface_attached();
  EXPECT_EQ(round(), (Lines{"rs:stale-pong | timeout_s=10 | streak=1", "rs:repaint-issued"}));
  EXPECT_EQ(interface->events, Lines{"main wake-from-sleep null"});
}

// Without a main window each round only notes it; the streak keeps its value.
TEST_F(WakeObserverTest, NoMainWindow) {
  interface->alive = false;
  round();
  round();
  shell::ApplicationHandle other;
  HealthCheck windowless(other, clock, [this](std::string_view, std::string_view line) { lines.emplace_back(line); });
  lines.clear();
  boost::asio::io_context io;
  boost::asio::co_spawn(io, windowless.run_round(*state), boost::asio::detached);
  io.run();
  EXPECT_EQ(lines, Lines{"rs:window-closed"});
  EXPECT_EQ(check.streak(), 2U);
}

TEST(WakeSuppression, Reasons) {
  struct Case {
    const char* name;
    bool asleep;
    std::int64_t last_wake;
    std::chrono::nanoseconds gap;
    std::optional<WakeSuppressionReason> reason;
  };
  const std::int64_t now = 1'700'000'000;
  const Case cases[] = {
      {"nothing", false, 0, 0s, std::nullopt},
      {"asleep first", true, now - 10, 90s, WakeSuppressionReason::kSystemAsleep},
      {"woke 44 s ago", false, now - 44, 0s, WakeSuppressionReason::kPostWakeGrace},
      {"woke 45 s ago", false, now - 45, 0s, std::nullopt},
      {"wake in the future", false, now + 5, 0s, std::nullopt},
      {"gap of exactly 60 s", false, 0, 60s, std::nullopt},
      {"gap of 60.5 s", false, 0, 60500ms, WakeSuppressionReason::kWallClockGap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_suppression_reason(c.asleep, c.last_wake, now, c.gap), c.reason);
  }
}

// A clock set backwards gives a gap of 0, never a negative one.
TEST_F(WakeObserverTest, ClockSetBackwards) {
  clock->wall -= 3600s;
  EXPECT_EQ(round(), Lines{"rs:check-alive"});
}

// Without AppState the loop ends at once with its warning.
TEST(WakeObserverLoop, EndsWithoutAppState) {
  shell::ApplicationHandle app;
  log::testing::CaptureLogs logs;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, health_check_loop(app, std::make_shared<SteppedClock>(), {}), boost::asio::detached);
  io.run();
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[lifecycle] AppState unavailable \xE2\x80\x94 health-check loop exiting"));
}

}  // namespace
}  // namespace qz::lifecycle
