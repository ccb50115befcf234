// The pure rules of an admission fence and of the model-turn slots that
// member events give back: how the live run takes a fence (stored or
// local), what a violation and a budget closure record, and how native
// children hold and free slots.

#include "team/admission/team_admission_fence.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "team/admission/team_quiescence.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/supervision/team_automation_steps.hpp"

namespace qz::team {
namespace {

TeamRunState run_with_pending_work() {
  TeamRunState run;
  run.coordinator.pending_notes = {"note"};
  run.coordinator.member_notices["w1"] = {"notice"};
  run.coordinator.digest_lines = {"line"};
  run.coordinator.plan_reask_pending = true;
  return run;
}

TEST(TeamAdmissionFenceTest, LiveRunTakesTheStoredOrTheLocalFence) {
  struct Case {
    const char* name;
    TeamCancellationState before;
    std::uint64_t live_epoch;
    std::optional<std::uint64_t> stored_epoch;  // none: the local fence
    TeamCancellationState after;
    std::uint64_t epoch;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c : {
           Case{"stored epoch larger", TeamCancellationState::kActive, 1, 4, TeamCancellationState::kRequested, 4},
           Case{"live epoch kept when larger", TeamCancellationState::kActive, 6, 4, TeamCancellationState::kRequested,
                6},
           Case{"a later fence keeps the state", TeamCancellationState::kAwaitingQuiescence, 2, 3,
                TeamCancellationState::kAwaitingQuiescence, 3},
           Case{"local fence counts once", TeamCancellationState::kActive, 2, std::nullopt,
                TeamCancellationState::kRequested, 3},
           Case{"local fence on a cancelling run", TeamCancellationState::kRequested, 2, std::nullopt,
                TeamCancellationState::kRequested, 2},
           Case{"local fence saturates", TeamCancellationState::kActive, kMax, std::nullopt,
                TeamCancellationState::kRequested, kMax},
       }) {
    SCOPED_TRACE(c.name);
    TeamRunState run = run_with_pending_work();
    run.runtime.cancellation = c.before;
    run.runtime.cancellation_epoch = c.live_epoch;
    if (c.stored_epoch) {
      adopt_admission_fence(run, *c.stored_epoch);
    } else {
      close_admission_locally(run);
    }
    EXPECT_EQ(run.runtime.cancellation, c.after);
    EXPECT_EQ(run.runtime.cancellation_epoch, c.epoch);
    EXPECT_TRUE(run.runtime.admission_closed);
    if (c.before == TeamCancellationState::kActive) {
      EXPECT_EQ(run.runtime.phase, TeamRunPhase::kCancelling);
    }
    EXPECT_TRUE(run.coordinator.pending_notes.empty());
    EXPECT_TRUE(run.coordinator.member_notices.empty());
    EXPECT_TRUE(run.coordinator.digest_lines.empty());
    EXPECT_FALSE(run.coordinator.plan_reask_pending);
    // A fenced run admits no root turn, whatever its slots.
    EXPECT_FALSE(can_admit_root_turn(run.runtime, run.runtime.lead_session_id));
  }
}

TEST(TeamAdmissionFenceTest, ViolationAndBudgetClosureRecords) {
  const TeamChangeBatch violation = team_violation_batch("w1", "unadmitted_root_turn", 3);
  EXPECT_TRUE(violation.contains(SetRunStatus{"interrupted"}));
  EXPECT_TRUE(violation.contains(TeamEventChange{"runtime_safety_violation", "w1",
                                                 R"({"violation":"unadmitted_root_turn","cancellationEpoch":3})"}));
  for (auto [stored, payload] : {std::pair{R"(["native:w1:c1","w1"])",
                                           R"({"cancellationEpoch":2,"activeTurns":["native:w1:c1","w1"]})"},
                                 {"[]", R"({"cancellationEpoch":2,"activeTurns":[]})"},
                                 {"not json", R"({"cancellationEpoch":2,"activeTurns":[]})"}}) {
    EXPECT_EQ(budget_admission_closed_payload(2, stored), payload) << stored;
  }
  // The fence lists root turns by member and children with their member.
  TeamRuntimeState runtime;
  runtime.active_root_turns = {"w2", "lead"};
  runtime.active_native_children = {{"w2", "c9"}};
  EXPECT_EQ(active_turn_ids_json(runtime), R"(["lead","native:w2:c9","w2"])");
}

TEST(TeamAdmissionFenceTest, QuotaPauseIsRecordedOnlyOnAnOpenRun) {
  for (auto [closed, paused, recorded] : {std::tuple{false, false, true}, {true, false, false}, {false, true, false}}) {
    TeamRunState run;
    run.runtime.admission_closed = closed;
    run.coordinator.paused = paused;
    const TeamChangeBatch batch = record_quota_paused(run, "w1");
    EXPECT_EQ(batch.contains(TeamEventChange{"quota_paused", "w1", "{}"}), recorded);
    EXPECT_TRUE(run.runtime.admission_closed || !recorded);
  }
}

// The resume lifts whatever paused the run, and leaves its phase to the
// steps that move it.
TEST(TeamAdmissionFenceTest, QuotaResumeLiftsAnyPauseAndKeepsThePhase) {
  TeamRunState run;
  run.coordinator.paused = true;
  run.coordinator.pause_reason = TeamPauseReason::kUser;
  run.runtime.phase = TeamRunPhase::kQuotaPaused;
  const TeamChangeBatch batch = resume_team_after_quota(run, 5);
  EXPECT_TRUE(batch.contains(SetRunStatus{"running"}));
  EXPECT_TRUE(batch.contains(TeamEventChange{"quota_resumed", std::nullopt, "{}"}));
  EXPECT_FALSE(run.coordinator.paused);
  EXPECT_EQ(run.runtime.phase, TeamRunPhase::kQuotaPaused);
  EXPECT_TRUE(resume_team_after_quota(run, 6).changes.empty());
}

TEST(TeamAdmissionFenceTest, NativeChildrenHoldSlotsUnderTheCap) {
  TeamRuntimeState runtime;
  runtime.model_turn_cap = 3;
  runtime.requested_multiplier = 1;
  runtime.active_root_turns = {"w1"};
  admit_native_child_slot(runtime, "w1", "c1");
  admit_native_child_slot(runtime, "w1", "c1");  // the same child again
  admit_native_child_slot(runtime, "w2", "c2");
  admit_native_child_slot(runtime, "w2", "c3");  // the run is at its cap: no slot
  EXPECT_EQ(runtime.active_native_children,
            (std::set<std::pair<std::string, std::string>>{{"w1", "c1"}, {"w2", "c2"}}));
  // Freed slots lower the cap to what is still in use, never below the
  // requested size or one.
  release_native_child_slot(runtime, "w2", "c2");
  EXPECT_EQ(runtime.model_turn_cap, 2u);
  release_member_turn_slots(runtime, "w1");
  EXPECT_TRUE(runtime.active_root_turns.empty());
  EXPECT_TRUE(runtime.active_native_children.empty());
  EXPECT_EQ(runtime.model_turn_cap, 1u);
}

}  // namespace
}  // namespace qz::team
