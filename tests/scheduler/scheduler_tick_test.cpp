// The scheduler's rounds on a real main database and an injected clock: due
// jobs are claimed once, session resets fire once per usage-window reset in
// their firing window, and the boot skip leaves the jobs it must keep.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agents/usage_windows.hpp"
#include "core/runtime/runtime.hpp"
#include "core/time/clock.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/scheduler_service.hpp"
#include "scheduler/scheduler_tick.hpp"
#include "scheduler/session_reset.hpp"
#include "storage/database.hpp"
#include "storage/records/usage_windows.hpp"
#include "support/session_database.hpp"

namespace qz::scheduler {
namespace {

using ::testing::ElementsAre;

scheduler::ScheduledJob job(std::string id, std::optional<std::int64_t> next_run_at) {
  scheduler::ScheduledJob j;
  j.id = std::move(id);
  j.project_path = "/p";
  j.name = j.id;
  j.query = "go";
  j.next_run_at = next_run_at;
  j.created_at = 1;
  j.updated_at = 1;
  return j;
}

scheduler::ScheduledJob reset_job(std::string id, std::string reset_target = "job_agent") {
  scheduler::ScheduledJob j = job(std::move(id), std::nullopt);
  j.kind = "session_reset";
  j.reset_target = std::move(reset_target);
  j.model = "big";
  j.effort = "high";
  return j;
}

struct Fired {
  std::string id;
  std::string agent_id;
  std::optional<std::int64_t> next_run_at;
  bool has_model = false;
  friend bool operator==(const Fired&, const Fired&) = default;
};

class SchedulerTickTest : public ::testing::Test {
 protected:
  void save(const scheduler::ScheduledJob& j) {
    ASSERT_TRUE(scheduler::insert_scheduled_job(database(), j).has_value());
  }
  void window(std::string agent, std::string type, std::int64_t resets_at) {
    ASSERT_TRUE(storage::upsert_usage_window(database(), agent, type, resets_at, resets_at).has_value());
  }
  std::vector<Fired> tick(std::int64_t now) {
    std::vector<Fired> fired;
    run_scheduler_tick(database(), now, [&](const scheduler::ScheduledJob& j) {
      fired.push_back({j.id, j.agent_id, j.next_run_at, j.model.has_value()});
    });
    return fired;
  }
  storage::Database& database() { return *db_.database(); }

  qz::testing::SessionDatabase db_;
};

TEST(SessionResetTest, WindowTypesAndTargets) {
  const std::pair<const char*, const char*> types[] = {
      {"5h", "five_hour"},     {"Five-Hour", "five_hour"}, {" five hours ", "five_hour"}, {"FIVEHOUR", "five_hour"},
      {"primary", "primary"},  {"7d", "seven_day"},        {"seven day", "seven_day"},
  };
  for (const auto& [stored, normalized] : types) EXPECT_EQ(agents::normalize_window_type(stored), normalized) << stored;

  scheduler::ScheduledJob j = reset_job("j", "  both ");
  EXPECT_THAT(session_reset_targets(j), ElementsAre("claude_code", "codex"));
  j.reset_target = "Both";
  j.agent_id = "grok";
  EXPECT_THAT(session_reset_targets(j), ElementsAre("grok"));
  j.reset_target = " codex\t";
  EXPECT_THAT(session_reset_targets(j), ElementsAre("codex"));
}

// R is the reset time; the job fires from R + 60 up to (not at) R + 150,
// a warm-up job however late, and never again for a reset it marked.
TEST(SessionResetTest, FiringWindow) {
  const std::int64_t r = 10'000;
  const std::vector<storage::UsageWindow> windows = {{"claude_code", "five_hour", r, r}};
  const struct {
    const char* name;
    std::int64_t now;
    const char* job_type;
    std::optional<std::int64_t> marker;
    bool fires;
  } cases[] = {
      {"in grace", r + 30, "standard", std::nullopt, false},
      {"grace ends", r + 60, "standard", std::nullopt, true},
      {"inside window", r + 100, "standard", std::nullopt, true},
      {"deadline", r + 150, "standard", std::nullopt, false},
      {"missed", r + 200, "standard", std::nullopt, false},
      {"warm-up hours later", r + 7'200, "session_warmup", std::nullopt, true},
      {"already fired", r + 100, "standard", r, false},
      {"older marker", r + 100, "standard", r - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scheduler::ScheduledJob j = reset_job("j");
    j.job_type = c.job_type;
    j.next_run_at = c.marker;
    EXPECT_EQ(find_due_session_reset(windows, c.now, j, "claude_code").has_value(), c.fires);
  }
  // The reset time near the largest value: R + 60 saturates instead of wrapping.
  const std::int64_t last = std::numeric_limits<std::int64_t>::max() - 10;
  EXPECT_FALSE(find_due_session_reset({{"claude_code", "5h", last, 0}}, last, reset_job("j"), "claude_code"));
}

// Codex prefers its "primary" window: it decides even when not due while the
// other one would be.
TEST(SessionResetTest, ThePreferredWindowDecides) {
  const std::int64_t now = 100'000;
  const std::vector<storage::UsageWindow> windows = {{"codex", "five_hour", now - 100, 0},
                                                     {"codex", "primary", now - 10, 0}};
  EXPECT_FALSE(find_due_session_reset(windows, now, reset_job("j"), "codex"));
  EXPECT_TRUE(find_due_session_reset(windows, now, reset_job("j"), "claude_code") == std::nullopt);
  const std::vector<storage::UsageWindow> claude = {{"claude_code", "primary", now - 10, 0},
                                                    {"claude_code", "Five-Hour", now - 100, 0}};
  EXPECT_EQ(find_due_session_reset(claude, now, reset_job("j"), "claude_code"),
            (DueSessionReset{now - 100, "claude_code"}));
}

// A job due now is claimed and fires once; a disabled or later one does not.
TEST_F(SchedulerTickTest, DueJobsFireOnce) {
  save(job("due-now", 1'000));
  save(job("overdue", 900));
  save(job("later", 1'001));
  scheduler::ScheduledJob disabled = job("disabled", 900);
  disabled.enabled = false;
  save(disabled);

  std::vector<Fired> first = tick(1'000);
  std::sort(first.begin(), first.end(), [](const Fired& a, const Fired& b) { return a.id < b.id; });
  EXPECT_THAT(first, ElementsAre(Fired{"due-now", "claude_code", 1'000, false},
                                 Fired{"overdue", "claude_code", 900, false}));
  EXPECT_TRUE(tick(1'000).empty());
}

// "both" fires for each agent, earliest reset first, without model or effort,
// and leaves the later reset as the marker.
TEST_F(SchedulerTickTest, SessionResetForBothAgents) {
  const std::int64_t now = 50'000;
  save(reset_job("both", " both"));
  save(reset_job("own"));  // Claude Code's own windows
  window("codex", "primary", now - 120);
  window("claude_code", "5h", now - 80);

  EXPECT_THAT(tick(now), ElementsAre(Fired{"both", "codex", now - 120, false},
                                     Fired{"both", "claude_code", now - 80, false},
                                     Fired{"own", "claude_code", now - 80, true}));
  auto jobs = scheduler::list_scheduled_job_rows(database());
  ASSERT_TRUE(jobs.has_value());
  EXPECT_EQ(jobs->front().next_run_at, now - 80);
  EXPECT_EQ(jobs->front().last_status, "ok");
  EXPECT_EQ(jobs->front().last_run_at, now);
  EXPECT_TRUE(tick(now + 10).empty());
}

// The loop on short timings: the boot skip clears only the ordinary jobs
// missed before the start, and what is due fires at the first round.
TEST_F(SchedulerTickTest, LoopSkipsMissedJobsAtBootAndFiresTheRest) {
  const std::int64_t start = 2'000'000;
  save(job("missed", start - 10));
  save(job("at-start", start));
  scheduler::ScheduledJob continuation = job("continuation", start - 10);
  continuation.chain_part = 2;
  save(continuation);
  scheduler::ScheduledJob auto_continue = job("auto", start - 10);
  auto_continue.job_type = "auto_continue";
  save(auto_continue);

  shell::ApplicationHandle app;
  app.state().manage(std::make_shared<scheduler::SchedulerService>(*db_.database()));
  std::mutex mutex;
  std::vector<std::string> fired;
  auto subscription = app.listen(kSchedulerJobDueEvent, [&](const std::string& payload) {
    std::lock_guard lock(mutex);
    fired.push_back(payload);
  });

  time::ManualClock clock(time::from_unix_seconds(start));
  auto runtime = rt::Runtime::start(1);
  rt::spawn_detached(runtime->executor(),
                     run_scheduler_loop(app, clock, SchedulerTimings{std::chrono::milliseconds(5),
                                                                     std::chrono::milliseconds(20)}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (fired.size() >= 3 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few more rounds
  runtime->shutdown();

  std::vector<std::string> ids;
  for (const std::string& payload : fired) {
    const auto at = payload.find(R"("id":")") + 6;
    ids.push_back(payload.substr(at, payload.find('"', at) - at));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_THAT(ids, ElementsAre("at-start", "auto", "continuation"));
  auto jobs = scheduler::list_scheduled_job_rows(database());
  ASSERT_TRUE(jobs.has_value());
  for (const scheduler::ScheduledJob& j : *jobs) EXPECT_EQ(j.next_run_at, std::nullopt) << j.id;
}

}  // namespace
}  // namespace qz::scheduler
