// The roster half of a scale and the evidence cap it is bounded by.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "team/run/team_run_scale.hpp"

namespace qz::team {
namespace {

// Checks on plain in-memory state how a change of team size is planned and how large a team the
// evidence allows. A case describes its workers, run_of turns them into a run with a lead, and the
// planner is given a target size; then its lists, its batch of store changes and the altered
// roster are compared. The target counts the lead, so a target of 4 asks for three workers.
struct Worker {
  std::string session;
  std::uint32_t slot;
  TeamMemberStatus status;
  bool holds_task;
};

// The lead goes in first and is the only member given a role here; workers keep the default one.
// The task name only has to be present, as it marks a worker that cannot be closed at once.
TeamRunState run_of(const std::vector<Worker>& workers) {
  TeamRunState run;
  TeamMember lead;
  lead.session_id = "lead";
  lead.role = TeamRole::kLead;
  lead.status = TeamMemberStatus::kIdle;
  run.coordinator.members.push_back(lead);
  for (const Worker& worker : workers) {
    TeamMember member;
    member.session_id = worker.session;
    member.slot = worker.slot;
    member.status = worker.status;
    if (worker.holds_task) member.current_task = "T-" + worker.session;
    run.coordinator.members.push_back(member);
  }
  return run;
}

TEST(TeamRunScaleTest, RosterPlansForEachDirection) {
  using S = TeamMemberStatus;
  struct Case {
    std::string name;
    std::vector<Worker> workers;
    std::uint32_t target;
    // Empty means that the plan must succeed. Refused cases leave out the lists, which are then
    // not compared.
    std::string error;
    std::vector<std::uint32_t> spawn = {};
    std::vector<std::string> draining = {};
    std::vector<std::string> close_now = {};
  };
  // Going up to 4, worker a at slot 2 is one of three, so the free slots 1 and 3 are filled. Going
  // down to 2 keeps one worker, a at slot 1: c holds a task and has to drain, while b is idle and
  // can close.
  const std::vector<Case> cases = {
      // Crashed and closed workers do not count and free their slots.
      {"up into the free slots",
       {{"a", 2, S::kWorking, true}, {"b", 1, S::kCrashed, false}},
       4,
       "",
       {1, 3},
       {},
       {}},
      {"up while draining", {{"a", 1, S::kDraining, true}}, 3, "finish the current scale-down before scaling up"},
      {"same size", {{"a", 1, S::kIdle, false}}, 2, ""},
      // The highest slots go first; a worker without a task can close now.
      {"down",
       {{"a", 1, S::kWorking, true}, {"b", 2, S::kIdle, false}, {"c", 3, S::kWorking, true}},
       2,
       "",
       {},
       {"c"},
       {"b"}},
      {"down past the draining",
       {{"a", 1, S::kDraining, true}, {"b", 2, S::kDraining, false}},
       2,
       "a previous Team scale-down is still draining"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planning changes the roster, so each case gets a run of its own.
    TeamRunState run = run_of(c.workers);
    TeamScaleResult result;
    TeamChangeBatch batch;
    auto planned = plan_team_roster_scale(run, c.target, result, batch);
    if (!c.error.empty()) {
      ASSERT_FALSE(planned.has_value());
      EXPECT_EQ(planned.error(), c.error);
      continue;
    }
    ASSERT_TRUE(planned.has_value()) << planned.error();
    EXPECT_EQ(result.spawn_slots, c.spawn);
    EXPECT_EQ(result.draining_session_ids, c.draining);
    EXPECT_EQ(result.close_now_session_ids, c.close_now);
    std::size_t drained_events = 0;
    for (const TeamStoreChange& change : batch.changes) {
      if (const auto* event = std::get_if<TeamEventChange>(&change); event && event->kind == "member_draining") {
        ++drained_events;
      }
    }
    // Workers that can close now also get a draining event, so the downward case expects 1 + 1 = 2
    // and the upward and same-size cases expect none.
    EXPECT_EQ(drained_events, c.draining.size() + c.close_now.size());
    for (const std::string& session : c.draining) {
      // The planner marks the roster itself; that status is what makes a later scale-up refuse
      // until the draining is over.
      EXPECT_EQ(find_team_member(run.coordinator, session)->status, S::kDraining);
    }
  }
}

TEST(TeamRunScaleTest, EvidenceCapFollowsThePromotion) {
  struct Case {
    std::optional<std::string> state;
    bool eligible;
    std::uint32_t cap;
  };
  // A cap of 5 needs both the promoted state and eligibility; with only one of them the cap is 3,
  // the same as without evidence. The serial guard lowers it to 2 even when eligibility is set.
  for (const Case& c : {Case{"promoted", true, 5}, Case{"promoted", false, 3}, Case{"serial_guard", true, 2},
                        Case{"rejected", true, 3}, Case{std::nullopt, false, 3}}) {
    SCOPED_TRACE(c.state.value_or("none"));
    TeamEconomicsStatus economics;
    economics.evidence_state = c.state;
    economics.promotion_eligible = c.eligible;
    EXPECT_EQ(team_evidence_cap(economics), c.cap);
  }
}

}  // namespace
}  // namespace qz::team
