#include "team/team_member_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "team/team_registry.hpp"

namespace qz::team {
namespace {

struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TeamChangeBatch> batches;

  void add(TeamChangeBatch batch) {
    std::lock_guard lock(mutex);
    batches.push_back(std::move(batch));
    changed.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return batches.size() >= count; });
  }
};

TeamRunState run_with_one_assigned_worker() {
  TeamRunState run;
  run.runtime.lead_session_id = "lead";
  run.coordinator.lead_session_id = "lead";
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
  run.coordinator.members = {lead, worker};
  TeamTask task;
  task.label = "T1";
  task.assigned = "w1";
  task.assignment_generation = 1;
  task.status = TeamTaskStatus::kAssigned;
  run.coordinator.tasks = {task};
  return run;
}

std::string report_received_payload(const TeamChangeBatch& batch) {
  for (const TeamStoreChange& change : batch.changes) {
    if (const auto* event = std::get_if<TeamEventChange>(&change);
        event != nullptr && event->kind == "report_received") {
      return event->payload;
    }
  }
  return "";
}

TEST(TeamMemberBridgeTest, TextAndTurnEndOfOneBurstKeepTheirOrder) {
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  TeamRegistry registry;
  {
    // Registry set-up without the runtime: nothing else holds the lock yet.
    auto table = std::make_shared<TeamRunState>(run_with_one_assigned_worker());
    Heard seeded;
    // The coroutine takes what it uses as parameters: a lambda's captures die
    // with the temporary closure, before the coroutine runs.
    rt::spawn_detached(
        runtime->executor(),
        [](TeamRegistry& registry, std::shared_ptr<TeamRunState> table, Heard& seeded) -> boost::asio::awaitable<void> {
          auto runs = co_await registry.runs.lock();
          runs->emplace("run-1", *table);
          seeded.add({});
        }(registry, table, seeded));
    ASSERT_TRUE(seeded.wait_for(1));
  }
  Heard heard;
  TeamMemberBridge bridge = start_team_member_bridge(app, runtime->executor(), registry, "run-1", "w1",
                                                     [&](const std::string& run_id, TeamChangeBatch batch) {
                                                       EXPECT_EQ(run_id, "run-1");
                                                       heard.add(std::move(batch));
                                                     });
  const std::string done_report =
      R"({"type":"text_complete","full_text":"Done.\n```team-report\n{\"taskId\":\"T1\",\"assignmentGeneration\":1,\"status\":\"done\"}\n```"})";
  for (int round = 0; round < 20; ++round) {
    // Unrelated kinds and bad payloads are passed over.
    app.emit_json("codex-chat-w1", R"({"type":"text_delta","text":"x"})");
    app.emit_json("codex-chat-w1", "not json");
    app.emit_json("codex-chat-w1", done_report);
    app.emit_json("codex-chat-w1", R"({"type":"turn_complete"})");
  }
  ASSERT_TRUE(heard.wait_for(20));
  {
    std::lock_guard lock(heard.mutex);
    // Every turn end found the text queued before it: the first round's report
    // moves the task on, and no round ran the intake without its text.
    EXPECT_EQ(report_received_payload(heard.batches[0]), R"({"task":"T1","status":"awaitingverification"})");
    for (const TeamChangeBatch& batch : heard.batches) EXPECT_NE(report_received_payload(batch), "");
  }

  EXPECT_TRUE(bridge.running());
  bridge.stop();
  EXPECT_FALSE(bridge.running());
  app.emit_json("codex-chat-w1", done_report);
  app.emit_json("codex-chat-w1", R"({"type":"turn_complete"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.batches.size(), 20U);
}

}  // namespace
}  // namespace qz::team
