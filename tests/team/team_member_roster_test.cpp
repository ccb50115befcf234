// Changing a live team's roster and rules: a worker leaving at a safe close
// boundary, and the ownership mode switched with every worker's policy
// re-applied one at a time and undone newest first on a failure.

#include "team/team_member_roster.hpp"

#include <gtest/gtest.h>

#include "team/live_team_run_fixture.hpp"

namespace qz::team {
namespace {

using TeamMemberRosterTest = testing::LiveTeamRunTest;

// Sets up two workers who both claim under T1: w1 has crashed and may be closed, while w2 is
// draining with T1 still in hand and may not.
TEST_F(TeamMemberRosterTest, OnlyAWorkerAtASafeBoundaryLeaves) {
  with_run([](TeamRunState& run) {
    run.coordinator.claims = {{"T1", "w1", "a/**"}, {"T1", "w2", "b/**"}};
    find_team_member(run.coordinator, "w1")->status = TeamMemberStatus::kCrashed;
    TeamMember* bo = find_team_member(run.coordinator, "w2");
    bo->status = TeamMemberStatus::kDraining;
    bo->current_task = "T1";
  });
  // Folds both outcomes into one string, "null" for success and the error text otherwise, so that
  // success and refusal are compared in the same way.
  auto close = [&](const std::string& run, const std::string& session) {
    auto closed = block_on(close_team_member(app_, state_, registry_, run, session));
    return closed.has_value() ? std::string("null") : closed.error();
  };
  EXPECT_EQ(close("tr-1", "w2"), "worker w2 has not reached a safe close boundary");
  EXPECT_EQ(close("tr-1", "lead"), "the Team lead cannot be removed individually");
  EXPECT_EQ(close("tr-9", "w1"), "unknown team run");
  EXPECT_EQ(close("tr-1", "w1"), "null");
  // Closing is not repeatable: the first call took w1 out of the run, so the second no longer
  // finds it.
  EXPECT_EQ(close("tr-1", "w1"), "unknown team member w1");
  with_run([](TeamRunState& run) {
    EXPECT_EQ(find_team_member(run.coordinator, "w1"), nullptr);
    // Both claims were for T1, so this shows that claims are dropped by member and not by task.
    EXPECT_EQ(run.coordinator.claims, (std::vector<TeamClaim>{{"T1", "w2", "b/**"}}));
  });
  // The member vanishes from the live run, but its stored row is kept and marked closed with a
  // time.
  auto members = storage::list_team_members(*db_.database(), "tr-1");
  ASSERT_TRUE(members.has_value());
  for (const auto& member : *members) {
    if (member.session_id == "w1") {
      EXPECT_EQ(member.status, "closed");
      EXPECT_TRUE(member.closed_at.has_value());
    }
  }
  // Of the five calls only one succeeded, and only that one announces a new state.
  EXPECT_EQ(events_->payloads_of("team:state").size(), 1u);
}

TEST_F(TeamMemberRosterTest, ModeChangeUndoesWorkerPoliciesNewestFirst) {
  for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  auto set_mode = [&](const std::string& mode) {
    auto set = block_on(set_team_ownership_mode(app_, state_, registry_, "tr-1", mode));
    return set.has_value() ? std::string("null") : set.error();
  };
  // Mode names are matched exactly; neither a capital letter nor a leading space is forgiven.
  EXPECT_EQ(set_mode("Strict"), "unknown ownership mode Strict");
  EXPECT_EQ(set_mode(" strict"), "unknown ownership mode  strict");

  // The prompts list is both script and log: this entry makes the agent of w2 refuse policies, and
  // it stays at the head of the list when the calls are compared below.
  prompts_->push_back("refuse-policy w2");
  // The refusal is still in force during the undo, so w2 fails a second time and the error names
  // both failures. The undo goes on to w1 all the same.
  EXPECT_EQ(set_mode("advisory"), "Team ownership-policy update failed: Send failed: policy refused; process "
                                  "rollback failed for w2: Send failed: policy refused");
  // w1 updated, w2 refused; then w2 put back first, w1 after it. The lead is never touched.
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"refuse-policy w2", "policy w1", "policy w2", "policy w2", "policy w1"}));
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->mode, "strict");

  // Clearing the log also lifts the refusal, so the same request now goes through.
  prompts_->clear();
  EXPECT_EQ(set_mode("advisory"), "null");
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->mode, "advisory");
  with_run([](TeamRunState& run) { EXPECT_EQ(run.coordinator.mode, TeamOwnershipMode::kAdvisory); });
  // The failed attempt sent no state event; this one belongs to the successful change.
  EXPECT_EQ(events_->payloads_of("team:state").size(), 1u);

  // The lead receives no policy of its own, yet a working lead is enough to hold back the mode
  // change.
  with_run([](TeamRunState& run) { find_team_member(run.coordinator, "lead")->status = TeamMemberStatus::kWorking; });
  EXPECT_EQ(set_mode("strict"), "Lead is still working; Team checkpoints require every member idle");
}

}  // namespace
}  // namespace qz::team
