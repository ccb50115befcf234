/*
 * Drives the bridge that carries one member's agent events into the shared state of its run. Each
 * test first puts a run into the registry, starts the bridge for w1, then emits JSON on that
 * session's chat and activity channels. Effects are observed in two ways: as change batches handed
 * to a callback, or by copying values out of the run under the registry lock. Since events are
 * applied asynchronously, a test waits for the effect of a late event before it judges the earlier
 * ones. Where the runtime is shut down explicitly, the bridge is stopped first.
 */
#include "team/team_member_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "team/team_registry.hpp"

namespace qz::team {
namespace {

// Collects batches that arrive from the runtime's threads while the test thread waits. The mutex
// guards the vector, so the tests also hold it when they read batches directly.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TeamChangeBatch> batches;

  void add(TeamChangeBatch batch) {
    std::lock_guard lock(mutex);
    batches.push_back(std::move(batch));
    changed.notify_all();
  }
  // Returns true once at least count batches are there, false after five seconds. More than count
  // also passes, so a test that needs an exact number checks the size afterwards.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock before the first sleep, so a batch that came before
    // the call is not missed.
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return batches.size() >= count; });
  }
};

// An idle lead and Ada, who holds T1 but has not reported on it. No claims, workspace or running
// turns are set; the tests that need them add them before seeding the registry.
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
  // Matches the assignmentGeneration in the report the first test sends, so that report speaks for
  // the current assignment.
  task.assignment_generation = 1;
  task.status = TeamTaskStatus::kAssigned;
  run.coordinator.tasks = {task};
  return run;
}

// Gives the payload of the first report_received event in the batch, or an empty string when there
// is none. A comparison with "" therefore tells whether the report was taken in.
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
  // With four threads the events of one burst could be handled side by side, so the order checked
  // below has to be kept by the bridge and does not come from a single thread.
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  TeamRegistry registry;
  {
    // Registry set-up without the runtime: nothing else holds the lock yet.
    auto table = std::make_shared<TeamRunState>(run_with_one_assigned_worker());
    // Serves as a latch here: the coroutine adds one empty batch once the run is in the registry.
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
    // The spawn returns at once. Without this wait the bridge could start before run-1 exists, and
    // the coroutine could outlive the local it refers to.
    ASSERT_TRUE(seeded.wait_for(1));
  }
  Heard heard;
  TeamMemberBridge bridge = start_team_member_bridge(app, runtime->executor(), registry, "run-1", "w1",
                                                     [&](const std::string& run_id, TeamChangeBatch batch) {
                                                       EXPECT_EQ(run_id, "run-1");
                                                       heard.add(std::move(batch));
                                                     });
  // The string is raw, so the backslashes belong to the JSON: decoding turns \n into line breaks
  // and \" into quotes, which leaves a fenced team-report block inside the message text.
  const std::string done_report =
      R"({"type":"text_complete","full_text":"Done.\n```team-report\n{\"taskId\":\"T1\",\"assignmentGeneration\":1,\"status\":\"done\"}\n```"})";
  // Everything is emitted back to back without waiting. Only the turn end of a round produces a
  // batch, so twenty rounds give twenty batches and the noise adds none.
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
    // Later rounds repeat a report on a task that has already moved on, so their payload may
    // differ from the first; what counts is that each turn end saw a report.
    for (const TeamChangeBatch& batch : heard.batches) EXPECT_NE(report_received_payload(batch), "");
  }

  EXPECT_TRUE(bridge.running());
  bridge.stop();
  EXPECT_FALSE(bridge.running());
  // The same pair of events gave a batch in every round above; after the stop it must give none.
  app.emit_json("codex-chat-w1", done_report);
  app.emit_json("codex-chat-w1", R"({"type":"turn_complete"})");
  // Nothing can be waited for when the expected result is silence, so a short pause gives a stray
  // batch time to show up before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(heard.mutex);
  EXPECT_EQ(heard.batches.size(), 20U);
}

// A turn end's usage is counted before the turn ends and frees its slot;
// the member's own sub-agents hold slots from their start to their end.
TEST(TeamMemberBridgeTest, UsageAndSubAgentsReachTheRun) {
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  TeamRegistry registry;
  TeamRunState seeded = run_with_one_assigned_worker();
  // Marks a turn of w1 as running, so that the turn end has a slot to free. The polling loop below
  // relies on that change from one to zero.
  seeded.runtime.active_root_turns = {"w1"};
  qz::testing::block_on(runtime->executor(),
                        [](TeamRegistry& registry, TeamRunState run) -> boost::asio::awaitable<void> {
                          (*co_await registry.runs.lock())["run-1"] = std::move(run);
                        }(registry, std::move(seeded)));
  TeamMemberBridge bridge = start_team_member_bridge(app, runtime->executor(), registry, "run-1", "w1", {});
  // Two sub-agents start and only c1 completes, so c2 must still be held when the counts are read.
  app.emit_json("codex-activity-w1", R"({"type":"subagent_started","tool_use_id":"c1","description":"d"})");
  app.emit_json("codex-activity-w1", R"({"type":"subagent_started","tool_use_id":"c2","description":"d"})");
  app.emit_json("codex-activity-w1", R"({"type":"subagent_complete","tool_use_id":"c1"})");
  app.emit_json("codex-chat-w1", R"({"type":"usage_update","usage":{"input_tokens":5}})");
  app.emit_json(
      "codex-chat-w1",
      R"({"type":"turn_complete","usage":{"cumulative_input_tokens":40,"output_tokens":7,"cache_read_input_tokens":3}})");

  // root_turns starts at one, the unfinished state, so that a default value cannot be mistaken for
  // a freed slot.
  struct Seen {
    std::uint64_t input = 0, output = 0, cached = 0, turns = 0;
    std::size_t root_turns = 1, children = 0;
  };
  Seen seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The figures are copied out while the lock is held and returned by value, so no reference
    // into the registry outlives the guard.
    seen = qz::testing::block_on(runtime->executor(), [](TeamRegistry& registry) -> boost::asio::awaitable<Seen> {
      auto runs = co_await registry.runs.lock();
      const TeamRuntimeState& state = runs->at("run-1").runtime;
      Seen now;
      if (auto usage = state.member_usage.find("w1"); usage != state.member_usage.end()) {
        // Assigning the braced list resets the two members it does not name to their defaults, so
        // root_turns and children have to be filled in after it.
        now = {usage->second.input_tokens, usage->second.output_tokens, usage->second.cached_input_tokens,
               usage->second.observed_turns};
      }
      now.root_turns = state.active_root_turns.size();
      now.children = state.active_native_children.size();
      co_return now;
    }(registry));
    // Usage is counted before the slot is freed, so an empty set of root turns means the token
    // figures are final as well.
    if (seen.root_turns == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(seen.root_turns, 0u);
  // Two started and one ended. The end of the member's own turn does not release the remaining
  // sub-agent.
  EXPECT_EQ(seen.children, 1u);
  EXPECT_EQ(seen.input, 40u);  // the cumulative figure; the lone delta closed no turn
  EXPECT_EQ(seen.output, 7u);
  EXPECT_EQ(seen.cached, 3u);
  EXPECT_EQ(seen.turns, 1u);
  bridge.stop();
  runtime->shutdown();
}

// The model a member runs with and the account limits its agent reports
// reach the run as they come: a refused change names nothing, a scope's
// share is kept per scope (the account's share the largest), and a credit
// balance in text form is read as a number.
TEST(TeamMemberBridgeTest, ModelSettingsAndAccountLimitsReachTheRun) {
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  TeamRegistry registry;
  qz::testing::block_on(runtime->executor(),
                        [](TeamRegistry& registry, TeamRunState run) -> boost::asio::awaitable<void> {
                          (*co_await registry.runs.lock())["run-1"] = std::move(run);
                        }(registry, run_with_one_assigned_worker()));
  TeamMemberBridge bridge = start_team_member_bridge(app, runtime->executor(), registry, "run-1", "w1", {});
  app.emit_json("codex-chat-w1", R"({"type":"session_init","model":"gpt-a","thinking_effort":"high"})");
  app.emit_json("codex-chat-w1", R"({"type":"model_changed","model":"gpt-b","success":false,"error":"no"})");
  app.emit_json("codex-chat-w1", R"({"type":"effort_changed","effort":"low","success":true})");
  // Carries no used_percent, so the utilization is taken as a fraction: 0.25 becomes 25 percent.
  // With no scope given, it is filed under unscoped:primary:300, made from the limit type and the
  // window length.
  app.emit_json("codex-chat-w1", R"({"type":"rate_limit_warning","utilization":0.25,"rate_limit_type":"primary",)"
                                 R"("window_duration_mins":300,"credits_balance":"$1,234.50"})");
  // Carries both forms, and used_percent wins: the share is 40, not the 90 that a utilization of
  // 0.9 would give. The missing type and window show up in the key as usage and unknown.
  app.emit_json("codex-chat-w1",
                R"({"type":"rate_limit_warning","utilization":0.9,"used_percent":40,"scope_id":"org"})");
  // Sent last as a marker: once the run holds a text for w1, the chat events before it have been
  // applied too.
  app.emit_json("codex-chat-w1", R"({"type":"text_complete","full_text":"last"})");

  struct Seen {
    std::string model, effort;
    std::optional<double> used, credits;
    std::map<std::string, double, std::less<>> scopes;
    bool done = false;
  };
  Seen seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!seen.done && std::chrono::steady_clock::now() < deadline) {
    seen = qz::testing::block_on(runtime->executor(), [](TeamRegistry& registry) -> boost::asio::awaitable<Seen> {
      auto runs = co_await registry.runs.lock();
      const TeamRunState& run = runs->at("run-1");
      Seen now;
      if (auto usage = run.runtime.member_usage.find("w1"); usage != run.runtime.member_usage.end()) {
        now.model = usage->second.model.value_or("");
        now.effort = usage->second.effort.value_or("");
      }
      now.used = run.runtime.account_used_percent;
      now.credits = run.runtime.account_credit_balance;
      now.scopes = run.runtime.account_quota;
      now.done = run.coordinator.member_texts.contains("w1");
      co_return now;
    }(registry));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(seen.done);
  // The refused change to gpt-b leaves the model from session_init in place, while the accepted
  // effort change replaces high with low.
  EXPECT_EQ(seen.model, "gpt-a");
  EXPECT_EQ(seen.effort, "low");
  EXPECT_EQ(seen.scopes, (std::map<std::string, double, std::less<>>{{"org:usage:unknown", 40.0},
                                                                     {"unscoped:primary:300", 25.0}}));
  // The larger of the two scope shares, 40 against 25.
  EXPECT_EQ(seen.used, 40.0);
  EXPECT_EQ(seen.credits, 1234.5);
  bridge.stop();
  runtime->shutdown();
}

// A file tool a worker starts is judged against its claims, relative to
// the workspace: its own claim lets it write, a path outside every claim is
// a violation handed to the supervision step; neither ends its turn. A
// reported spent quota pauses the run.
TEST(TeamMemberBridgeTest, WritesOutsideTheClaimsAndASpentQuotaReachTheSupervision) {
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  TeamRegistry registry;
  TeamRunState run = run_with_one_assigned_worker();
  run.coordinator.workspace_path = "/nowhere/ws";
  run.coordinator.claims = {{"T1", "w1", "src/**"}};
  qz::testing::block_on(runtime->executor(),
                        [](TeamRegistry& registry, TeamRunState run) -> boost::asio::awaitable<void> {
                          (*co_await registry.runs.lock())["run-1"] = std::move(run);
                        }(registry, std::move(run)));
  Heard heard;
  // Atomic because the callback may run on a runtime thread while the test thread reads the count.
  std::atomic<int> turn_ends = 0;
  TeamMemberBridge bridge = start_team_member_bridge(
      app, runtime->executor(), registry, "run-1", "w1",
      [&heard](const std::string&, TeamChangeBatch batch) { heard.add(std::move(batch)); },
      [&turn_ends](const std::string&, const std::string&) { ++turn_ends; });
  app.emit_json("codex-activity-w1", R"({"type":"tool_use_start","tool_use_id":"t1","tool_name":"Edit",)"
                                     R"("tool_input":{"file_path":"/nowhere/ws/src/a.cpp"}})");
  app.emit_json("codex-activity-w1", R"({"type":"tool_use_start","tool_use_id":"t2","tool_name":"Write",)"
                                     R"("tool_input":{"file_path":"/nowhere/ws/docs/../README.md"}})");
  // A spent quota pauses the run once, however often it is reported.
  app.emit_json("codex-chat-w1", R"({"type":"quota_exhausted","message":"out"})");
  app.emit_json("codex-chat-w1", R"({"type":"quota_exhausted","message":"out"})");
  // Four events make two batches: the write to src/a.cpp is covered by the claim and the second
  // quota report finds the run already paused, so neither is heard.
  ASSERT_TRUE(heard.wait_for(2));
  // Leaves time for an unwanted third batch, which the exact size check below would then catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(heard.mutex);
  ASSERT_EQ(heard.batches.size(), 2u);
  EXPECT_TRUE(heard.batches[0].contains(TeamEventChange{
      "ownership_violation", "w1", R"({"path":"README.md","decision":"unclaimed","strikes":1,"autoDrain":false})"}));
  EXPECT_TRUE(heard.batches[1].contains(SetRunStatus{"quota_paused"}));
  EXPECT_TRUE(heard.batches[1].contains(TeamEventChange{"quota_paused", "w1", "{}"}));
  EXPECT_EQ(turn_ends, 0);
  bridge.stop();
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::team
