// The stall and ownership watchdogs at their edges: the three-minute
// threshold, the quarter-hour nudge window, the injection budget that ends
// nudging, the writer's own claim winning, and the drain on a second strike.

#include "team/supervision/team_watchdogs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "team/supervision/team_automation_steps.hpp"
#include "team/team_test_runs.hpp"

namespace qz::team::watchdogs_test {
namespace {

// Large enough for the subtractions in these tests to stay at or above zero: an hour back is
// 6,400,000, and a window age of kNow itself gives a window start of 0.
constexpr std::int64_t kNow = 10'000'000;

// Builds the run the tests vary: an idle lead at members[0] and Ada at members[1], in progress on
// T1 and silent for idle_ms. The tests index by position, so the order of members matters.
TeamRunState working_run(std::int64_t idle_ms) {
  TeamRunState run;
  TeamCoordinator& coordinator = run.coordinator;
  coordinator.run_id = "tr-1";
  coordinator.lead_session_id = "lead";
  TeamMember lead;
  lead.session_id = "lead";
  lead.role = TeamRole::kLead;
  lead.status = TeamMemberStatus::kIdle;
  TeamMember worker;
  worker.session_id = "w1";
  worker.name = "Ada";
  worker.slot = 1;
  worker.status = TeamMemberStatus::kWorking;
  worker.current_task = "T1";
  worker.last_activity_ms = kNow - idle_ms;
  coordinator.members = {lead, worker};
  TeamTask task;
  task.label = "T1";
  task.assigned = "w1";
  task.status = TeamTaskStatus::kInProgress;
  coordinator.tasks = {task};
  return run;
}

using testing::event_kinds;

TEST(TeamStallWatchdog, NudgesAfterThreeMinutesAndStallsAfterTwoNudges) {
  struct Case {
    std::string name;
    std::int64_t idle_ms;
    std::int64_t window_age_ms;  // how long ago the nudge window opened
    std::uint32_t nudges;
    std::vector<std::string> events;
  };
  // Both limits are inclusive. At 180,000 ms of silence the nudge goes out, one millisecond less
  // gives none. A window 900,000 ms old still holds its two nudges, so the task stalls; at 900,001
  // those nudges no longer count and the worker is nudged afresh.
  const std::vector<Case> cases{
      {"179,999 ms idle", 179'999, 0, 0, {}},
      {"180,000 ms idle", 180'000, kNow, 0, {"nudge"}},
      {"two nudges, window 900,000 ms old", 200'000, 900'000, 2, {"task_stalled"}},
      {"two nudges, window 900,001 ms old", 200'000, 900'001, 2, {"nudge"}},
      {"one nudge in the window", 200'000, 1'000, 1, {"nudge"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamRunState run = working_run(c.idle_ms);
    run.coordinator.tasks[0].nudge_window_start_ms = kNow - c.window_age_ms;
    run.coordinator.tasks[0].nudge_count = c.nudges;
    TeamChangeBatch batch = record_stall_nudges(run, kNow);
    std::vector<std::string> kinds = event_kinds(batch);
    // A digest may travel with the watchdog's own event, so it is taken out and the table names
    // only what the watchdog decided.
    std::erase(kinds, "digest_sent");
    EXPECT_EQ(kinds, c.events);
    const bool nudged = !c.events.empty() && c.events[0] == "nudge";
    // An assertion rather than an expectation, because messages[0] is read below.
    ASSERT_EQ(batch.messages.size() >= 1, nudged || c.events == std::vector<std::string>{"task_stalled"});
    if (nudged) {
      EXPECT_EQ(batch.messages[0].session_id, "w1");
      EXPECT_EQ(batch.messages[0].kind, "nudge");
      // The nudge itself restarts the idle clock, so the worker gets another full three minutes
      // before it is judged again.
      EXPECT_EQ(run.coordinator.members[1].last_activity_ms, kNow);
    }
    if (c.events == std::vector<std::string>{"task_stalled"}) {
      EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kStalled);
      EXPECT_NE(batch.messages[0].text.find("T1 marked STALLED \u2014 Ada unresponsive after 2 nudges."),
                std::string::npos);
    }
  }
}

TEST(TeamStallWatchdog, ASpentBudgetTripsTheBreakerInsteadOfNudging) {
  TeamRunState run = working_run(200'000);
  // Thirty sends in the last hour, the oldest exactly an hour ago: still counted.
  for (int i = 0; i < 30; ++i) run.coordinator.delivery_times.push_back(kNow - 3'600'000 + i);
  // The run keeps its default hourly cap, which the thirty counted sends use up. An idle time of
  // 200,000 ms would otherwise earn a nudge.
  TeamChangeBatch batch = record_stall_nudges(run, kNow);
  EXPECT_TRUE(event_kinds(batch).empty());
  EXPECT_TRUE(batch.messages.empty());
  EXPECT_TRUE(run.coordinator.breaker_tripped);
  // The same overdue worker and spent budget remain; with the run paused the call reports no
  // change at all.
  run.coordinator.paused = true;
  EXPECT_FALSE(record_stall_nudges(run, kNow).changed);
}

// A paused run, or one whose admission a stop or a quota closed, is left
// alone by the tick: no nudge, no assignment, no digest.
TEST(TeamStallWatchdog, TheTickLeavesAPausedOrFencedRunAlone) {
  // Zero is the control: the same run, unheld, does change and send. That shows the silence for 1
  // (paused) and 2 (admission closed) comes from the hold and not from the set-up.
  for (const int held : {0, 1, 2}) {
    SCOPED_TRACE(held);
    TeamRunState run = working_run(180'000);
    run.coordinator.tasks[0].nudge_window_start_ms = 0;
    if (held == 1) run.coordinator.paused = true;
    if (held == 2) run.runtime.admission_closed = true;
    const TeamChangeBatch batch = tick_team_run_entry(run, kNow);
    EXPECT_EQ(batch.changed, held == 0);
    EXPECT_EQ(batch.messages.empty(), held != 0);
  }
}

TEST(TeamOwnershipWatchdog, OwnClaimWinsAndTheSecondStrikeDrains) {
  TeamRunState run = working_run(0);
  // The other member's identical pattern stands first, so a lookup that took the first match would
  // report a violation for src/a.cpp.
  run.coordinator.claims = {{"T9", "w2", "src/**"}, {"T1", "w1", "src/**"}, {"T1", "w1", "lib/**"}};
  TeamChangeBatch owned = record_ownership_violation(run, "w1", "src/a.cpp", 42);
  EXPECT_FALSE(owned.changed);
  // A permitted write changes nothing to store, yet it still stamps the member's item activity
  // with the time passed in.
  EXPECT_EQ(run.coordinator.members[1].last_item_activity_ms, 42);

  TeamChangeBatch first = record_ownership_violation(run, "w1", "docs/a.md", 43);
  EXPECT_EQ(event_kinds(first), std::vector<std::string>{"ownership_violation"});
  EXPECT_TRUE(first.contains(TeamEventChange{
      "ownership_violation", "w1", R"({"path":"docs/a.md","decision":"unclaimed","strikes":1,"autoDrain":false})"}));
  EXPECT_EQ(run.coordinator.members[1].status, TeamMemberStatus::kWorking);
  EXPECT_EQ(run.coordinator.member_notices["w1"].size(), 1u);

  // Strikes add up per member, not per path: docs/a.md was the first, and a different file makes
  // the second.
  TeamChangeBatch second = record_ownership_violation(run, "w1", "tests/x.cpp", 44);
  EXPECT_TRUE(second.contains(ReleaseTaskClaims{"T1"}));
  EXPECT_TRUE(second.contains(SetMemberStatus{"w1", "draining", false}));
  EXPECT_EQ(run.coordinator.members[1].status, TeamMemberStatus::kDraining);
  EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kTodo);
  // Of the three claims two belonged to T1 and went with it; the T9 claim of w2 stays.
  EXPECT_EQ(run.coordinator.claims.size(), 1u);
  EXPECT_EQ(run.coordinator.digest_lines.back(),
            "Ada auto-drained after repeated violations; T1 returned to the board.");

  // Another member's claim on the path: a violation of its ownership.
  run = working_run(0);
  run.coordinator.claims = {{"T9", "w2", "src/**"}};
  EXPECT_NE(event_kinds(record_ownership_violation(run, "w1", "src/a.cpp", 1)).size(), 0u);
  EXPECT_EQ(decide_path_ownership(run.coordinator, "w1", "src/a.cpp"), TeamPathOwnership::kOwnedByOther);
  // The lead is exempt: the same path under the claim of w2 gives no change for it.
  EXPECT_FALSE(record_ownership_violation(run, "lead", "src/a.cpp", 1).changed);
}

}  // namespace
}  // namespace qz::team::watchdogs_test
