// Rebuilding a worker: the refusals made before anything is touched, the
// coordinator's revival and crash steps, and a reopening that fails leaving
// the worker crashed with its task back on the board.

#include "team/run/team_worker_rebuild.hpp"

#include <gtest/gtest.h>

#include "team/live_team_run_fixture.hpp"
#include "team/restore/team_member_recovery.hpp"

namespace qz::team {
namespace {

using TeamWorkerRebuildTest = testing::LiveTeamRunTest;

TEST_F(TeamWorkerRebuildTest, RefusesBeforeTouchingAndCrashesOnAFailedReopen) {
  // Both outcomes become one string: a refusal is compared by its exact text, and a success reads
  // "rebuilt".
  auto rebuild = [&](const std::string& run, const std::string& session) {
    auto rebuilt = block_on(rebuild_team_worker(app_, *core_, tables_, registry_, run, session));
    return rebuilt.has_value() ? std::string("rebuilt") : rebuilt.error();
  };
  EXPECT_EQ(rebuild("tr-9", "w1"), "unknown Team run tr-9");
  EXPECT_EQ(rebuild("tr-1", "lead"), "Only a non-closed Team worker can be rebuilt.");
  EXPECT_EQ(rebuild("tr-1", "nobody"), "nobody is not a live member of tr-1");
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "completed", std::nullopt).has_value());
  EXPECT_EQ(rebuild("tr-1", "w1"), "Team run tr-1 cannot rebuild a worker while completed");
  // A draining run is not refused for its status. The later call for w1 gets as far as the
  // reopening, which is why it can end in a crash.
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "draining", std::nullopt).has_value());

  // The worker and T1 point at each other, through assigned and current_task, so the crash step
  // has a task to hand back.
  with_run([](TeamRunState& run) {
    TeamTask task;
    task.label = "T1";
    task.status = TeamTaskStatus::kInProgress;
    task.assigned = "w1";
    run.coordinator.tasks.push_back(task);
    TeamMember* ada = find_team_member(run.coordinator, "w1");
    ada->status = TeamMemberStatus::kWorking;
    ada->current_task = "T1";
  });
  // The stored session has no agent conversation to reopen here.
  EXPECT_NE(rebuild("tr-1", "w1"), "rebuilt");
  with_run([](TeamRunState& run) {
    EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, TeamMemberStatus::kCrashed);
    EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kTodo);
  });
  // The payload is JSON text inside a JSON string, so its quotes appear escaped in the emitted
  // event.
  EXPECT_NE(events_->count(R"("kind":"member_crashed","actorSessionId":"w1","payload":"{\"returnedTask\":\"T1\"}")"),
            0u);
}

TEST_F(TeamWorkerRebuildTest, RecoveryRevivesOrResendsTheAssignment) {
  with_run([](TeamRunState& run) {
    find_team_member(run.coordinator, "w1")->status = TeamMemberStatus::kCrashed;
    // A crashed worker without a task becomes idle, and its event carries a null task.
    auto revived = recover_team_member(run, "w1", true, 1);
    EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, TeamMemberStatus::kIdle);
    EXPECT_TRUE(revived.contains(TeamEventChange{"member_rebuilt", "w1", "{\"task\":null,\"revived\":true}"}));

    TeamTask task;
    task.label = "T2";
    task.status = TeamTaskStatus::kInProgress;
    run.coordinator.tasks.push_back(task);
    TeamMember* bo = find_team_member(run.coordinator, "w2");
    bo->status = TeamMemberStatus::kWorking;
    bo->current_task = "T2";
    // T2's assigned field is left unset here, so the member's current_task is what ties the two. A
    // working member gets its assignment again as one message carrying the rebuild notice.
    auto resent = recover_team_member(run, "w2", true, 1);
    ASSERT_EQ(resent.messages.size(), 1u);
    EXPECT_EQ(resent.messages[0].kind, "recovery");
    EXPECT_NE(resent.messages[0].text.find(kTeamRebuildNotice), std::string::npos);
    // The lead is not recovered this way: the call changes nothing.
    EXPECT_TRUE(recover_team_member(run, "lead", true, 1).changes.empty());
  });
}

}  // namespace
}  // namespace qz::team
