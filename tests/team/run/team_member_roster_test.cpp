// Changing a live team's roster and rules: a worker leaving at a safe close
// boundary, and the ownership mode switched with every worker's policy
// re-applied one at a time and undone newest first on a failure.

#include "team/run/team_member_roster.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "team/live_team_run_fixture.hpp"
#include "team/run/team_member_registration.hpp"
#include "team/run/team_task_reassignment.hpp"

namespace qz::team {
namespace {

using TeamMemberRosterTest = testing::LiveTeamRunTest;

// Workers stand on both sides of the close rule: w1 has crashed and may leave, while w2 is
// draining but still has T1 in hand and may not. One close out of five succeeds, so the checks on
// claims, rows and announcements below see the effect of that close alone.
TEST_F(TeamMemberRosterTest, OnlyAWorkerAtASafeBoundaryLeaves) {
  with_run([](TeamRunState& run) {
    run.coordinator.claims = {{"T1", "w1", "a/**"}, {"T1", "w2", "b/**"}};
    find_team_member(run.coordinator, "w1")->status = TeamMemberStatus::kCrashed;
    TeamMember* bo = find_team_member(run.coordinator, "w2");
    bo->status = TeamMemberStatus::kDraining;
    bo->current_task = "T1";
  });
  auto close = [&](const std::string& run, const std::string& session) {
    auto closed = block_on(close_team_member(app_, *state_.database, registry_, run, session));
    return closed.has_value() ? std::string("null") : closed.error();
  };
  EXPECT_EQ(close("tr-1", "w2"), "worker w2 has not reached a safe close boundary");
  EXPECT_EQ(close("tr-1", "lead"), "the Team lead cannot be removed individually");
  EXPECT_EQ(close("tr-9", "w1"), "unknown team run");
  EXPECT_EQ(close("tr-1", "w1"), "null");
  // A close is not repeatable: the first one took w1 out of the live table, so the second finds no
  // such member and is refused rather than answered as done.
  EXPECT_EQ(close("tr-1", "w1"), "unknown team member w1");
  with_run([](TeamRunState& run) {
    EXPECT_EQ(find_team_member(run.coordinator, "w1"), nullptr);
    EXPECT_EQ(run.coordinator.claims, (std::vector<TeamClaim>{{"T1", "w2", "b/**"}}));
  });
  auto members = storage::list_team_members(*db_.database(), "tr-1");
  ASSERT_TRUE(members.has_value());
  for (const auto& member : *members) {
    // In the database a departed member is marked closed with its closing time, whereas its live
    // entry is removed outright.
    if (member.session_id == "w1") {
      EXPECT_EQ(member.status, "closed");
      EXPECT_TRUE(member.closed_at.has_value());
    }
  }
  // Five calls, one announcement: the refused closes publish no state.
  EXPECT_EQ(events_->payloads_of("team:state").size(), 1u);
}

TEST_F(TeamMemberRosterTest, ModeChangeUndoesWorkerPoliciesNewestFirst) {
  for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  auto set_mode = [&](const std::string& mode) {
    auto set = block_on(set_team_ownership_mode(app_, *state_.database, state_.live_agents, registry_, "tr-1", mode));
    return set.has_value() ? std::string("null") : set.error();
  };
  // Mode names are matched exactly, so neither a capital letter nor a leading space is forgiven.
  // The refusal quotes the input as given, hence the two spaces in the second message.
  EXPECT_EQ(set_mode("Strict"), "unknown ownership mode Strict");
  EXPECT_EQ(set_mode(" strict"), "unknown ownership mode  strict");

  // prompts_ is both the agents' script and their log. This entry makes w2 refuse its policy for
  // as long as it stays in the list, so w2 refuses the rollback as well and the error gets both of
  // its halves. It also remains the first recorded entry in the comparison below.
  prompts_->push_back("refuse-policy w2");
  EXPECT_EQ(set_mode("advisory"), "Team ownership-policy update failed: Send failed: policy refused; process "
                                  "rollback failed for w2: Send failed: policy refused");
  // w1 updated, w2 refused; then w2 put back first, w1 after it. The lead is never touched.
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"refuse-policy w2", "policy w1", "policy w2", "policy w2", "policy w1"}));
  // The stored mode still has its old value, so a failure among the agents leaves the durable
  // setting as it was.
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->mode, "strict");

  // Clearing the log also lifts the scripted refusal, so the very same request can now succeed.
  prompts_->clear();
  EXPECT_EQ(set_mode("advisory"), "null");
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->mode, "advisory");
  with_run([](TeamRunState& run) { EXPECT_EQ(run.coordinator.mode, TeamOwnershipMode::kAdvisory); });
  // Nothing cleared the events since the start, so this one announcement belongs to the successful
  // change and the refused attempts sent none.
  EXPECT_EQ(events_->payloads_of("team:state").size(), 1u);

  // The lead is sent no policy, yet a working lead blocks the change, because the idle rule covers
  // the whole roster. The refusal uses the display name "Lead", not the session id.
  with_run([](TeamRunState& run) { find_team_member(run.coordinator, "lead")->status = TeamMemberStatus::kWorking; });
  EXPECT_EQ(set_mode("strict"), "Lead is still working; Team checkpoints require every member idle");
}

// A member whose prompt lock stays taken is named in the refusal, and the
// locks taken before it are free again.
TEST_F(TeamMemberRosterTest, ModeChangeNamesTheMemberWhosePromptLockIsTaken) {
  for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  // The lock stays with this variable until the test ends. The change gets the locks of lead and
  // w1 and then waits at w2 until its 50 ms bound runs out.
  auto held = registry_.prompt_locks.try_lock("w2");
  ASSERT_TRUE(held.has_value());
  auto set = block_on(set_team_ownership_mode(app_, *state_.database, state_.live_agents, registry_, "tr-1",
                                              "advisory", {.prompt_locks = std::chrono::milliseconds(50)}));
  EXPECT_EQ(set.error(), "Timed out waiting for Team prompt lock for w2");
  // A lock kept by the refused change would make try_lock come back empty here.
  EXPECT_TRUE(registry_.prompt_locks.try_lock("lead").has_value());
  EXPECT_TRUE(registry_.prompt_locks.try_lock("w1").has_value());
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->mode, "strict");
}

// A held task moves to an idle worker, who is sent the assignment with the
// next message number and a raised generation; the claims move with it.
TEST_F(TeamMemberRosterTest, ReassignmentMovesAHeldTaskToAnIdleWorker) {
  // Only the new holder needs an agent: w1 loses its task without being prompted, and the move
  // succeeds although w1 has no live process.
  give_agent("w2");
  with_run([](TeamRunState& run) {
    TeamTask task;
    task.label = "T1";
    task.title = "Parse";
    task.files = {"src/**"};
    task.status = TeamTaskStatus::kInProgress;
    task.assigned = "w1";
    task.assignment_generation = 1;
    // Three copies of one task are bent into three cases: T1 is held by w1, T2 is in progress with
    // nobody assigned, and T3 is done while still naming w1. Only the first can be moved.
    run.coordinator.tasks = {task, task, task};
    run.coordinator.tasks[1].label = "T2";
    run.coordinator.tasks[1].assigned.reset();
    run.coordinator.tasks[2].label = "T3";
    run.coordinator.tasks[2].status = TeamTaskStatus::kDone;
    run.coordinator.claims = {{"T1", "w1", "src/**"}};
    TeamMember* ada = find_team_member(run.coordinator, "w1");
    ada->status = TeamMemberStatus::kWorking;
    ada->current_task = "T1";
  });
  auto reassign = [&](const std::string& task, const std::string& target) {
    auto moved = block_on(reassign_team_task(app_, tables_, registry_, "tr-1", task, target));
    return moved.has_value() ? std::string("null") : moved.error();
  };
  EXPECT_EQ(reassign("T1", "w1"), "worker w1 is not available for reassignment");
  EXPECT_EQ(reassign("T1", "lead"), "worker lead is not available for reassignment");
  EXPECT_EQ(reassign("T9", "w2"), "unknown team task T9");
  EXPECT_EQ(reassign("T2", "w2"), "task T2 is not currently assigned; normal scheduling will place it");
  // Labels are found without regard to case: "t3" reaches T3 and "t1" below moves T1, and the
  // answer shows the label as stored.
  EXPECT_EQ(reassign("t3", "w2"), "completed task T3 cannot be reassigned");
  EXPECT_EQ(reassign("t1", "w2"), "null");
  ASSERT_EQ(prompts_->size(), 1u);
  // Number 1 shows that the five refusals before it used up no message number. Generation 2 is the
  // stored 1 raised by one.
  EXPECT_TRUE(prompts_->front().starts_with("[team #1 from:quillarbor re:assignment]\nAssignment T1 (generation 2): Parse"))
      << prompts_->front();
  with_run([](TeamRunState& run) {
    EXPECT_EQ(run.coordinator.tasks[0].assigned, "w2");
    EXPECT_EQ(run.coordinator.claims, (std::vector<TeamClaim>{{"T1", "w2", "src/**"}}));
    EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, TeamMemberStatus::kIdle);
  });
  // The payload is JSON kept as a string inside JSON, so its quotes are escaped once more. The
  // event's actor is the new holder; the previous one appears only in the payload.
  EXPECT_NE(events_->count(R"("kind":"task_reassigned","actorSessionId":"w2","payload":"{\"task\":\"T1\",\"previousSessionId\":\"w1\"}")"),
            0u);
  // A recorded event's row is named after its run.
  const auto rows = storage::list_team_events(*db_.database(), "tr-1").value();
  // The prefix "tr-1-" takes 5 characters and a suffix of 36 follows it.
  EXPECT_EQ(std::ranges::count_if(rows, [](const auto& row) {
              return row.kind == "task_reassigned" && row.id.starts_with("tr-1-") && row.id.size() == 5 + 36;
            }),
            1);
}

// A worker joins a reserved slot once; a repeat answers the state and adds
// nothing, and slots the run never reserved are refused.
TEST_F(TeamMemberRosterTest, RegistrationFillsAReservedSlotOnce) {
  db_.insert_session("w3", "/p");
  ASSERT_TRUE(storage::set_session_team_role(*db_.database(), "w3", "tr-1", "worker").has_value());
  // With a multiplier of 4 a worker may take slots 1 to 3; 0 and 4 fall just outside and are
  // refused below.
  ASSERT_TRUE(storage::set_team_run_multiplier(*db_.database(), "tr-1", 4, std::nullopt).has_value());
  give_agent("w3");
  auto join = [&](const std::string& session, std::uint32_t slot) {
    auto joined = block_on(register_team_member(app_, tables_, registry_, "tr-1", session, slot, "Cy"));
    return joined.has_value() ? std::string("joined") : joined.error();
  };
  EXPECT_EQ(join("w3", 0), "slot 0 is not reserved by Team run tr-1");
  EXPECT_EQ(join("w3", 4), "slot 4 is not reserved by Team run tr-1");
  EXPECT_EQ(join("w3", 2), "Team slot 2 is already occupied");
  // Slot 3 is free, so this refusal and the next come from the session that asks, not from the
  // slot.
  EXPECT_EQ(join("w1", 3), "worker session is already registered in another Team slot");
  EXPECT_EQ(join("lead", 3), "worker session is not durably guarded by this Team run");
  EXPECT_EQ(join("w3", 3), "joined");
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"policy w3"}));
  EXPECT_EQ(join("w3", 3), "joined");
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"policy w3"}));  // a repeat applies nothing
  with_run([](TeamRunState& run) {
    const TeamMember* cy = find_team_member(run.coordinator, "w3");
    ASSERT_NE(cy, nullptr);
    EXPECT_EQ(cy->slot, 3u);
    EXPECT_EQ(cy->status, TeamMemberStatus::kIdle);
  });
  auto events = storage::list_team_events(*db_.database(), "tr-1");
  ASSERT_TRUE(events.has_value());
  // Two calls answered "joined", but only the first stored an event and announced a state.
  EXPECT_EQ(std::ranges::count_if(*events, [](const auto& event) { return event.kind == "member_added"; }), 1);
  EXPECT_EQ(events_->payloads_of("team:state").size(), 1u);
}

// A slot whose holder crashed is free again: the newcomer joins behind it,
// and the table keeps its slot order.
TEST_F(TeamMemberRosterTest, RegistrationIntoAFreedSlotKeepsSlotOrder) {
  db_.insert_session("w3", "/p");
  ASSERT_TRUE(storage::set_session_team_role(*db_.database(), "w3", "tr-1", "worker").has_value());
  give_agent("w3");
  with_run([](TeamRunState& run) { find_team_member(run.coordinator, "w1")->status = TeamMemberStatus::kCrashed; });
  auto joined = block_on(register_team_member(app_, tables_, registry_, "tr-1", "w3", 1, "Cy"));
  ASSERT_TRUE(joined.has_value()) << joined.error();
  with_run([](TeamRunState& run) {
    std::vector<std::string> order;
    for (const TeamMember& member : run.coordinator.members) order.push_back(member.session_id);
    // The crashed w1 keeps its place in the table. The newcomer shares slot 1 and goes right after
    // it, ahead of w2 in slot 2; appending it at the end would break the order.
    EXPECT_EQ(order, (std::vector<std::string>{"lead", "w1", "w3", "w2"}));
  });
}

}  // namespace
}  // namespace qz::team
