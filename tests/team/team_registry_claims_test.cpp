// The claims a running run keeps in its registry entry, as its members meet
// them: an assignment claims the task's files in their claim form, a file
// write reported by the member is judged against them (letter case and
// separators aside), and a claim that climbs out of the workspace claims
// nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/temporary_main_database.hpp"
#include "team/state/team_member_bridge.hpp"
#include "team/state/team_registry.hpp"
#include "team/supervision/team_member_bridge_start.hpp"
#include "team/waves/team_assignment_planner.hpp"

namespace qz::team {
namespace {

struct Batches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TeamChangeBatch> heard;
};

TEST(TeamRegistryClaimsTest, AssignedClaimsJudgeTheMembersWrites) {
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  agents::AppState state{qz::testing::temporary_main_database()};
  TeamRegistry registry;
  TeamRunState run;
  run.coordinator.lead_session_id = "lead";
  run.coordinator.workspace_path = "/nowhere/ws";
  TeamMember lead;
  lead.session_id = "lead";
  lead.role = TeamRole::kLead;
  TeamMember worker;
  worker.session_id = "w1";
  worker.name = "Ada";
  worker.slot = 1;
  run.coordinator.members = {lead, worker};
  TeamTask task;
  task.label = "T1";
  // A leading "/" is the workspace's root as a lead writes it.
  task.files = {" ./Src\\Lib/ ", "../outside/**", "/docs/**"};
  run.coordinator.tasks = {task};
  (void)hand_task_to_member(run.coordinator, run.coordinator.tasks[0], run.coordinator.members[1], 1);
  ASSERT_EQ(run.coordinator.claims, (std::vector<TeamClaim>{{"T1", "w1", "src/lib"}, {"T1", "w1", "docs/**"}}));
  qz::testing::block_on(runtime->executor(),
                        [](TeamRegistry& registry, TeamRunState run) -> boost::asio::awaitable<void> {
                          (*co_await registry.runs.lock())["run-1"] = std::move(run);
                        }(registry, std::move(run)));

  Batches batches;
  TeamMemberEvents events{.app = shell::WeakApplicationHandle(app),
                          .main_database = state.database.get(),
                          .live_agents = &state.live_agents,
                          .registry = &registry,
                          .dispatch = [&batches](const std::string&, TeamChangeBatch batch) {
                            std::lock_guard lock(batches.mutex);
                            batches.heard.push_back(std::move(batch));
                            batches.changed.notify_all();
                          }};
  TeamMemberBridge bridge = start_team_member_bridge(std::move(events), runtime->executor(), "run-1", "w1");
  const auto write = [&app](const std::string& id, const std::string& path) {
    app.emit_json("codex-activity-w1", R"({"type":"tool_use_start","tool_use_id":")" + id +
                                           R"(","tool_name":"Write","tool_input":{"file_path":")" + path + R"("}})");
  };
  // Inside the claim whatever the letter case; outside the workspace,
  // where the task named a path that climbed out, nothing is claimed.
  write("t1", "/nowhere/ws/src/lib/a.cpp");
  write("t2", "/nowhere/ws/SRC/Lib/b.cpp");
  write("t3", "/nowhere/ws/docs/guide.md");
  write("t4", "/nowhere/outside/c.cpp");
  // Only the write outside every claim is a violation (the writes also
  // fence the run, as no turn of the member was admitted); it comes after
  // the two inside, in the order of the writes.
  std::vector<std::string> violations;
  const auto heard_violations = [&] {
    violations.clear();
    for (const auto& batch : batches.heard) {
      for (const auto& change : batch.changes) {
        const auto* event = std::get_if<TeamEventChange>(&change);
        if (event != nullptr && event->kind == "ownership_violation") violations.push_back(event->payload);
      }
    }
    return !violations.empty();
  };
  std::unique_lock lock(batches.mutex);
  ASSERT_TRUE(batches.changed.wait_for(lock, std::chrono::seconds(30), heard_violations));
  EXPECT_EQ(violations, (std::vector<std::string>{
                            R"({"path":"/nowhere/outside/c.cpp","decision":"unclaimed","strikes":1,"autoDrain":false})"}));
  lock.unlock();
  bridge.stop();
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::team
