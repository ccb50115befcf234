// The smaller steps of a run: the verdict's settling rules, the lead digest
// under the budget, and the model-turn slots with the lead's reserve.

#include <gtest/gtest.h>

#include <string>

#include "team/economics/team_capacity.hpp"
#include "team/supervision/team_verdict.hpp"
#include "team/team_test_runs.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {
namespace {

// The wave index counts from zero, while the error texts count from one: index 1 is reported as
// "wave 2".
TeamTask task_in(std::string label, std::uint64_t wave, TeamTaskStatus status) {
  TeamTask task;
  task.label = std::move(label);
  task.wave_index = wave;
  task.status = status;
  return task;
}

TEST(TeamVerdictTest, SettlesOnlyPendingTasksOfTheCurrentWave) {
  struct Case {
    std::uint64_t wave;
    std::vector<std::string> failed;
    std::string error;  // empty: settled
  };
  // Names are matched without regard to letter case: "t1" finds T1, and "T3" comes back as t3 in
  // the error. T3 is refused because it is already done, T9 because no such task exists.
  const Case cases[] = {
      {0, {}, ""},
      {0, {"t1"}, ""},
      {0, {"T3"}, "verification named unknown or non-pending task t3"},
      {0, {"T9"}, "verification named unknown or non-pending task t9"},
      {1, {}, "wave 2 is no longer current"},
  };
  for (const Case& c : cases) {
    TeamCoordinator coordinator;
    // Wave 0 is the current one because T1 and T2 are still open in it; T4 waits in the wave after
    // it.
    coordinator.tasks = {task_in("T1", 0, TeamTaskStatus::kAwaitingVerification),
                         task_in("T2", 0, TeamTaskStatus::kInProgress), task_in("T3", 0, TeamTaskStatus::kDone),
                         task_in("T4", 1, TeamTaskStatus::kTodo)};
    auto settled = apply_wave_verdict(coordinator, c.wave, c.failed, "bad");
    EXPECT_EQ(settled ? "" : settled.error(), c.error);
    if (!settled) {
      // A refused verdict settles nothing, so T1 still awaits verification and a corrected verdict
      // can follow.
      EXPECT_EQ(coordinator.tasks[0].status, TeamTaskStatus::kAwaitingVerification);
      continue;
    }
    EXPECT_EQ(coordinator.tasks[0].status, c.failed.empty() ? TeamTaskStatus::kDone : TeamTaskStatus::kTodo);
    // A task still in progress neither blocks the verdict on T1 nor is touched by it.
    EXPECT_EQ(coordinator.tasks[1].status, TeamTaskStatus::kInProgress);
    if (!c.failed.empty()) {
      // The note is appended on a line of its own, hence the leading line break even though the
      // summary was empty.
      EXPECT_EQ(coordinator.tasks[0].summary, "\nVerification failed: bad");
    }
  }
  // With all tasks done no wave is current, so even wave index 0 is turned down. The next case has
  // a current wave, but nothing in it awaits verification.
  TeamCoordinator all_done;
  all_done.tasks = {task_in("T1", 0, TeamTaskStatus::kDone)};
  EXPECT_EQ(apply_wave_verdict(all_done, 0, {}, "").error(), "wave 1 is no longer current");
  TeamCoordinator nothing_pending;
  nothing_pending.tasks = {task_in("T1", 0, TeamTaskStatus::kInProgress)};
  EXPECT_EQ(apply_wave_verdict(nothing_pending, 0, {}, "").error(), "wave 1 has no pending verification");

  TeamRunState idle;
  EXPECT_TRUE(apply_verification_report(idle, TeamVerification{}, false, 0).changes.empty());
}

TEST(TeamChangeBatchTest, AppendingKeepsTheFirstWaveRequests) {
  TeamChangeBatch first;
  first.admit_wave = 2;
  TeamChangeBatch later;
  later.admit_wave = 3;
  later.verify_wave = 1;
  // Merging works field by field: admit_wave is already 2 and is kept against the later 3, while
  // the unset verify_wave takes the 1.
  first.append(later);
  EXPECT_EQ(first.admit_wave, 2U);
  EXPECT_EQ(first.verify_wave, 1U);
  TeamChangeBatch none;
  none.append(first);
  EXPECT_EQ(none.admit_wave, 2U);
  // Neither source batch was marked as changed, and carrying over a wave request does not set the
  // flag by itself.
  EXPECT_FALSE(none.changed);
}

TEST(TeamDigestTest, AnUndeliveredDigestGoesBackAheadOfThePendingNotes) {
  // Carriage returns and the closing line of choices are removed. The indented " Decide: keep" is
  // a member's own text and stays, as does the blank line.
  EXPECT_EQ(digest_note_lines("[team #4 from:quillarbor re:status]\r\na\r\n Decide: keep\r\n\r\nDecide: verify / reassign / new "
                              "plan / finish."),
            (std::vector<std::string>{"[team #4 from:quillarbor re:status]", "a", " Decide: keep", ""}));
  TeamCoordinator coordinator;
  coordinator.pending_notes = {"a", "c"};
  // Returned lines go first in their own order, followed by the pending ones not among them: {b,
  // a} before {a, c} gives b, a, c with a single a.
  requeue_pending_notes(coordinator, {"b", "a"});
  EXPECT_EQ(coordinator.pending_notes, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(TeamDigestTest, CarriesAllLinesOrParksThemBehindTheBreaker) {
  TeamRunState run = testing::run_with_idle_lead();
  run.coordinator.pending_notes = {"a", "b"};
  run.coordinator.digest_lines = {"c"};
  TeamChangeBatch sent;
  // Pending notes a and b come before the digest line c. The payload counts those three lines and
  // leaves out the header and the closing choices.
  deliver_team_digest(run, sent, 10);
  ASSERT_EQ(sent.messages.size(), 1U);
  EXPECT_EQ(sent.messages[0].text,
            "[team #1 from:quillarbor re:status]\na\nb\nc\nDecide: verify / reassign / new plan / finish.");
  EXPECT_EQ(std::get<TeamEventChange>(sent.changes[0]).payload, R"({"lines":3})");

  // With a cap of one, the delivery made above at time 10 uses up the whole hour's budget.
  run.coordinator.cap_per_hour = 1;
  run.coordinator.pending_notes = {"a", "b"};
  run.coordinator.digest_lines = {"b", "c"};
  TeamChangeBatch parked;
  deliver_team_digest(run, parked, 3'600'010);  // the first send is exactly an hour old: still counted
  EXPECT_TRUE(parked.messages.empty());
  EXPECT_TRUE(run.coordinator.breaker_tripped);
  // The parked lines are merged without repeats: a and b were pending, the digest held b and c, so
  // b is kept once and c joins the end.
  EXPECT_EQ(run.coordinator.pending_notes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(run.coordinator.digest_lines.empty());

  run.coordinator.members[0].status = TeamMemberStatus::kCrashed;
  run.coordinator.breaker_tripped = false;
  run.coordinator.digest_lines = {"d"};
  TeamChangeBatch to_crashed;
  // The breaker is reset and the earlier send is far more than an hour old, so only the crashed
  // lead holds the digest back. The line stays in digest_lines instead of moving to the pending
  // notes.
  deliver_team_digest(run, to_crashed, 9'000'000);
  EXPECT_TRUE(to_crashed.messages.empty());
  EXPECT_EQ(run.coordinator.digest_lines, (std::vector<std::string>{"d"}));
}

TEST(TeamCapacityTest, ANewTeamSizeSetsTheCapsWithinTheEvidence) {
  struct Case {
    const char* name;
    std::uint64_t cap, requested, running;
    std::optional<std::string> evidence;
    bool eligible;
    std::uint64_t want_requested, want_cap, want_evidence;
  };
  // Evidence sets a ceiling, and a smaller request lowers it further: rejected evidence allows 3,
  // but a request of 0 is raised to 1 and the ceiling follows it to 1. Promoted evidence allows 5
  // only when eligible and 3 otherwise; the serial guard allows 2. In the first case six running
  // turns lift the cap from 4 to 6.
  const Case cases[] = {
      {"turns above the new cap keep it", 4, 4, 6, "rejected", false, 4, 6, 3},
      {"nothing asked is one", 0, 0, 0, "rejected", false, 1, 1, 1},
      {"promoted but not eligible", 5, 5, 0, "promoted", false, 5, 5, 3},
      {"promoted and eligible", 5, 5, 0, "promoted", true, 5, 5, 5},
      {"serial guard", 5, 5, 0, "serial_guard", false, 5, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamRuntimeState runtime;
    // The values start high, so each case has to show that old settings above the new ceiling are
    // pulled down.
    runtime.model_turn_cap = 5;
    runtime.requested_multiplier = 5;
    runtime.recommended_multiplier = 5;
    runtime.worker_parallelism_limit = 4;
    for (std::uint64_t i = 0; i < c.running; ++i) runtime.active_root_turns.insert("s" + std::to_string(i));
    runtime.economics.evidence_state = c.evidence;
    runtime.economics.promotion_eligible = c.eligible;
    set_team_capacity(runtime, c.cap, c.requested);
    EXPECT_EQ(runtime.requested_multiplier, c.want_requested);
    EXPECT_EQ(runtime.model_turn_cap, c.want_cap);
    EXPECT_EQ(runtime.evidence_max_multiplier, c.want_evidence);
    EXPECT_LE(runtime.recommended_multiplier, c.want_evidence);
    // One share of the ceiling is left for the lead: a ceiling of 3 allows at most two workers,
    // and a ceiling of 1 allows none.
    EXPECT_LE(runtime.worker_parallelism_limit, c.want_evidence - 1);
  }
}

TEST(TeamCapacityTest, KeepsOneSlotForTheLead) {
  TeamRuntimeState runtime;
  runtime.lead_session_id = "lead";
  runtime.model_turn_cap = 2;
  runtime.requested_multiplier = 2;
  runtime.evidence_max_multiplier = 2;
  EXPECT_TRUE(admit_root_turn(runtime, "w1"));
  EXPECT_FALSE(admit_root_turn(runtime, "w1"));  // already running
  EXPECT_FALSE(admit_root_turn(runtime, "w2"));  // the last slot is the lead's
  EXPECT_TRUE(admit_root_turn(runtime, "lead"));
  EXPECT_FALSE(admit_root_turn(runtime, "w2"));
  // Frees one of the two slots while the lead holds the other, so w2 can now enter without taking
  // the lead's reserve.
  end_root_turn(runtime, "w1");
  EXPECT_TRUE(admit_root_turn(runtime, "w2"));
  runtime.cancellation = TeamCancellationState::kRequested;
  end_root_turn(runtime, "w2");
  // A slot is free again, since only the lead is still running; the requested cancellation alone
  // closes admission.
  EXPECT_FALSE(can_admit_root_turn(runtime, "w2"));

  struct Case {
    std::optional<double> used;
    std::uint64_t ready, busy, live, limit;
    std::string_view reason;
  };
  // A cap of 5 leaves room for four workers. Six ready tasks fill that room, while two ready and
  // one busy need only three. Reported usage then narrows it: at 85 percent two workers are
  // allowed, at 95 percent one. With no ready or busy work the limit is zero.
  const Case cases[] = {
      {std::nullopt, 0, 0, 4, 0, kNoReadyWorkReason}, {std::nullopt, 6, 0, 4, 4, kMatchedDagReason},
      {std::nullopt, 2, 1, 4, 3, kMatchedDagReason},  {85.0, 6, 1, 4, 2, kQuotaPressureReason},
      {95.0, 6, 1, 4, 1, kQuotaPressureReason},
  };
  for (const Case& c : cases) {
    TeamRuntimeState sized;
    sized.model_turn_cap = 5;
    sized.requested_multiplier = 5;
    sized.evidence_max_multiplier = 5;
    sized.account_used_percent = c.used;
    EXPECT_EQ(decide_worker_parallelism(sized, c.ready, c.busy, c.live), c.limit) << c.ready << "/" << c.busy;
    // The reason is left in the runtime state as a side effect of the decision above, so it has to
    // be read after that call.
    EXPECT_EQ(sized.adaptive_reason, c.reason);
  }
}

}  // namespace
}  // namespace qz::team
