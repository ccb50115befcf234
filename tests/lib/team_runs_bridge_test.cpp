// Team runs driven through the shell bridge the way the interface drives
// them: registration, the listings of unfinished runs, a member's prompt
// admitted against the run's cap, and completion, on a real main database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "sessions/session_core.hpp"
#include "storage/connection.hpp"
#include "support/block_on.hpp"
#include "support/event_frames.hpp"
#include "support/eventually.hpp"
#include "support/fake_agent_session.hpp"
#include "team/state/team_registry.hpp"
#include "team/team_service.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::lib::team_runs_bridge_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kLead = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr const char* kWorker = "0a1b2c3d-0000-4000-8000-00000000000b";
constexpr auto kWait = std::chrono::seconds(20);

class TeamRunsBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(registry_);
    auto write_gate =
        std::make_shared<worktree::WorkspaceWriteGate>(*state_->database, state_->worktree_lifecycle_gate);
    app_.state().manage(write_gate);
    app_.state().manage(std::make_shared<team::TeamService>(
        team::TeamServiceParts{*state_->database,
                               *registry_,
                               {*write_gate, state_->live_agents},
                               state_->codex_multi_agent_sessions,
                               {*app_.state().try_get<sessions::SessionCore>(), state_->prompt_context_engine}}));
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    for (const char* id : {kLead, kWorker}) {
      sql(std::string("INSERT INTO sessions (id, name, project_path, status, created_at, agent_id) VALUES ('") + id +
          "', 'Member', '/p', 'connected', '2026-01-01T00:00:00Z', 'codex')");
    }
  }

  void sql(const std::string& statement) {
    std::string failure;
    auto ran = state_->database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      if (!done.has_value()) failure = done.error().message;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
    ASSERT_EQ(failure, "") << statement;
  }

  std::string text(const std::string& query) {
    std::string value;
    (void)state_->database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>(query);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  static std::string registration(const std::string& run_id) {
    return R"({)" + run_id + R"("leadSessionId":")" + kLead +
           R"(","projectPath":"/p","workspacePath":"/p","multiplier":2,"mode":"strict","members":[{"sessionId":")" +
           kLead + R"(","slot":0,"role":"lead","name":"Lead"},{"sessionId":")" + kWorker +
           R"(","slot":1,"role":"worker","name":"Worker 1"}]})";
  }

  // The frames read until one holds `needle` (or the wait ends).
  static std::string read_until(qz::testing::TestEventStream& events, const std::string& needle) {
    return qz::testing::read_frames_until(events, needle, kWait);
  }

  std::string register_new_run() {
    auto reply = call("team_register_run", registration(""));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto parsed = json::parse(reply.body);
    if (!parsed) return {};
    return *parsed->find("run")->find("id")->as_string();
  }

  void set_lead_agent(agents::AgentHandle agent) {
    qz::testing::block_on(runtime_->executor(),
                          [](agents::AppState& state, agents::AgentHandle agent) -> boost::asio::awaitable<void> {
                            auto live = co_await state.live_agents.lock();
                            if (agent) {
                              (*live)[kLead] = std::move(agent);
                            } else {
                              live->clear();
                            }
                          }(*state_, std::move(agent)));
  }

  // Seats `agent` as the lead, a connected shared session in "/p", and
  // registers a run it leads; the run's id.
  std::string register_run_led_by(agents::AgentHandle agent) {
    set_lead_agent(std::move(agent));
    agents::LiveSessionRecord record;
    record.project_path = "/p";
    record.workspace_path = "/p";
    record.isolation = "shared";
    record.status = agents::LiveSessionStatus::kConnected;
    state_->live_sessions.lock()->insert_or_assign(kLead, record);
    return register_new_run();
  }

  // The lead's prompt, as `send_message` takes it.
  static std::string lead_prompt() { return std::string(R"({"sessionId":")") + kLead + R"(","prompt":"plan it"})"; }

  std::shared_ptr<team::TeamRegistry> registry_ = std::make_shared<team::TeamRegistry>();
};

TEST_F(TeamRunsBridgeTest, RegisteredRunIsListedPublishedAndCompleted) {
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string run_id = register_new_run();
  ASSERT_TRUE(run_id.starts_with("tr-")) << run_id;
  EXPECT_EQ(run_id.size(), 39u);

  const std::string published = read_until(events, "team:state");
  EXPECT_THAT(published, HasSubstr(R"("event":"team:state","payload":{"runId":")" + run_id));
  EXPECT_THAT(published, HasSubstr(R"("status":"idle","currentTask":null)"));
  EXPECT_THAT(published, HasSubstr(R"("concurrency":{"modelTurnCap":5,"activeRootTurns":0)"));

  // The repeated registration takes the reserved path: same run, no second event.
  auto again = call("team_register_run", registration(R"("runId":")" + run_id + R"(",)"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, HasSubstr(R"("run":{"id":")" + run_id + R"(","leadSessionId":")" + kLead));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'run_registered'"), "1");
  EXPECT_EQ(text("SELECT group_concat(kind, ',') FROM (SELECT kind FROM team_events ORDER BY rowid)"),
            "run_started,run_registered");

  auto listed = call("team_recover_interrupted", "{}");
  EXPECT_THAT(listed.body, HasSubstr(R"([{"id":")" + run_id + R"(",)"));
  EXPECT_THAT(call("team_run_for_lead", std::string(R"({"leadSessionId":")") + kLead + R"("})").body,
              HasSubstr(R"("status":"running")"));

  auto completed = call("team_complete_run", R"({"runId":")" + run_id + R"("})");
  ASSERT_EQ(completed.status, 200) << completed.body;
  EXPECT_EQ(completed.body, "null");
  const std::string ended = read_until(events, "team:event");
  EXPECT_THAT(ended, HasSubstr(R"("kind":"run_completed","actorSessionId":null,"payload":"{}")"));
  EXPECT_EQ(text("SELECT status FROM team_runs"), "completed");
  EXPECT_EQ(text("SELECT admission_state FROM team_run_control"), "closed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE team_run_id IS NOT NULL OR team_role IS NOT NULL"), "0");
  EXPECT_EQ(call("team_recover_interrupted", "{}").body, "[]");
  EXPECT_EQ(call("team_run_for_lead", std::string(R"({"leadSessionId":")") + kLead + R"("})").body, "null");

  auto repeated = call("team_complete_run", R"({"runId":")" + run_id + R"("})");
  EXPECT_EQ(repeated.body, R"("unknown live Team run")");
  EXPECT_EQ(call("team_complete_run", R"({"runId":"tr-none"})").body, R"("unknown Team run tr-none")");
}

TEST_F(TeamRunsBridgeTest, MemberPromptIsAdmittedThenRefusedByTheCap) {
  // The lead's agent takes prompts and never ends a turn here.
  const std::string run_id =
      register_run_led_by(std::make_unique<qz::testing::FakeAgentSession>(agents::AgentId::kCodex, kLead));

  const std::string prompt = lead_prompt();
  auto admitted = call("send_message", prompt);
  EXPECT_EQ(admitted.status, 200) << admitted.body;
  EXPECT_EQ(text("SELECT turn_kind || ':' || member_role || ':' || task_id || ':' || status FROM team_turn_ledger"),
            "user:lead:coordination:active");

  auto refused = call("send_message", prompt);
  EXPECT_EQ(refused.body,
            std::string(R"("Team global model-turn cap rejected )") + kLead + R"(; the lead reserve is protected")");
  EXPECT_THAT(refused.body, Not(HasSubstr("no live admission controller")));

  set_lead_agent(nullptr);
}

// A Codex lead whose agent refuses every prompt.
class RefusingCodexAgent : public qz::testing::FakeAgentSession {
 public:
  explicit RefusingCodexAgent(std::string id) : FakeAgentSession(agents::AgentId::kCodex, std::move(id)) {}
  agents::AgentTask<> send_prompt(std::string) override {
    co_return fail(agents::AgentError::send_failed("the app-server stopped reading"));
  }
};

// A prompt the agent refuses gives its admitted turn back; when the ledger
// cannot take the turn back, the agent's refusal is still the answer and the
// failed roll-back is logged as an error naming the turn.
TEST_F(TeamRunsBridgeTest, ARefusedPromptGivesItsTurnBackOrLogsWhyItCouldNot) {
  (void)register_run_led_by(std::make_unique<RefusingCodexAgent>(kLead));
  const std::string prompt = lead_prompt();
  const std::string refusal = R"("Send failed: the app-server stopped reading")";

  EXPECT_EQ(call("send_message", prompt).body, refusal);
  EXPECT_EQ(text("SELECT group_concat(status) FROM team_turn_ledger"), "dispatch_failed");

  sql("CREATE TRIGGER turns_stay BEFORE UPDATE ON team_turn_ledger BEGIN SELECT RAISE(ABORT, 'ledger frozen'); END;");
  log::testing::CaptureLogs logs(log::Level::kWarn);
  EXPECT_EQ(call("send_message", prompt).body, refusal);
  const std::string turn = text("SELECT id FROM team_turn_ledger WHERE status = 'active'");
  ASSERT_NE(turn, "");
  EXPECT_TRUE(logs.contains(log::Level::kError, "Failed to roll back Team turn " + turn + " after prompt rejection: "))
      << ::testing::PrintToString(logs.messages());
  set_lead_agent(nullptr);
}

// The lead's plan, arriving as its Codex chat events, becomes the board of
// the next published state and the run's task rows.
TEST_F(TeamRunsBridgeTest, TheLeadsPlanBecomesTasksInStateAndRows) {
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string run_id = register_new_run();
  (void)read_until(events, "team:state");
  const std::string chat = std::string("codex-chat-") + kLead;
  app_.emit_json(chat,
                 R"({"type":"text_complete","full_text":"Plan:\n```team-plan\n{\"tasks\":[{\"id\":\"T1\",)"
                 R"(\"title\":\"Parser\",\"goal\":\"parse\",\"files\":[\"src/parser\"],\"dependsOn\":[]}]}\n```"})");
  app_.emit_json(chat, R"({"type":"turn_complete"})");

  const std::string published = read_until(events, R"("label":"T1")");
  EXPECT_THAT(published, HasSubstr(R"("tasks":[{"label":"T1","title":"Parser","goal":"parse","files":["src/parser"])"));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (text("SELECT COUNT(*) FROM team_tasks") != "1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(text("SELECT id || ' ' || title FROM team_tasks"), run_id + ":T1 Parser");
}

// A Codex member whose agent answers that no turn is running.
class IdleCodexAgent : public qz::testing::FakeAgentSession {
 public:
  explicit IdleCodexAgent(std::string id) : FakeAgentSession(agents::AgentId::kCodex, std::move(id)) {}
  std::optional<agents::DetachedAgentTask<bool>> probe_recovery_occupancy() override {
    return []() -> agents::DetachedAgentTask<bool> { co_return true; }();
  }
};

// Members' chat events as their agents send them: a turn end settles the
// admitted row with its counts and frees the slot for the next prompt,
// usage reaches the usage ledger, a turn end nobody admitted interrupts the
// run, and an exited worker is marked crashed.
TEST_F(TeamRunsBridgeTest, MemberEventsSettleFenceAndMarkCrashes) {
  const std::string run_id = register_run_led_by(std::make_unique<IdleCodexAgent>(kLead));
  const std::string prompt = lead_prompt();
  ASSERT_EQ(call("send_message", prompt).status, 200);

  const auto wait_for = [&](const std::string& query, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (text(query) != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(text(query), expected) << query;
  };
  const std::string lead_chat = std::string("codex-chat-") + kLead;
  const std::string worker_chat = std::string("codex-chat-") + kWorker;
  app_.emit_json(lead_chat, R"({"type":"usage_update","usage":{"cumulative_input_tokens":10}})");
  wait_for("SELECT input_tokens FROM team_usage_ledger", "10");
  app_.emit_json(lead_chat, R"({"type":"turn_complete","usage":{"input_tokens":7,"output_tokens":3}})");
  wait_for("SELECT status || ' ' || input_tokens || ' ' || output_tokens FROM team_turn_ledger", "completed 7 3");
  // The slot is freed once the lead proves idle, a moment after the row is
  // settled: until then the prompt is refused by the turn cap.
  auto again = call("send_message", prompt);
  for (const auto deadline = std::chrono::steady_clock::now() + kWait;
       again.status != 200 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    again = call("send_message", prompt);
  }
  EXPECT_EQ(again.status, 200) << again.body;

  app_.emit_json(worker_chat, R"({"type":"turn_complete"})");
  wait_for("SELECT status FROM team_runs", "interrupted");
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.violation') FROM team_events WHERE kind = "
                 "'runtime_safety_violation'"),
            "terminal_turn_without_attribution");
  EXPECT_EQ(text("SELECT admission_state || ' ' || cancellation_epoch || ' ' || active_turns_json FROM "
                 "team_run_control"),
            std::string("closing 1 [\"") + kLead + "\"]");

  app_.emit_json(worker_chat, R"({"type":"process_exited"})");
  // The board (with the member's status) is written before the event row,
  // so the event is awaited on its own.
  wait_for(std::string("SELECT status FROM team_members WHERE session_id = '") + kWorker + "'", "crashed");
  wait_for("SELECT COUNT(*) FROM team_events WHERE kind = 'member_crashed'", "1");
  set_lead_agent(nullptr);
}

// Every publication of the run's state writes the members' figures to the
// usage ledger too: a row lost since the member's own event is written again
// from what the run holds.
TEST_F(TeamRunsBridgeTest, PublishedStateWritesTheUsageLedgerAgain) {
  qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const std::string run_id = register_new_run();
  (void)read_until(events, "team:state");
  app_.emit_json(std::string("codex-chat-") + kLead, R"({"type":"usage_update","usage":{"cumulative_input_tokens":10}})");
  const std::string ledger = "SELECT group_concat(session_id || ' ' || input_tokens) FROM team_usage_ledger";
  EXPECT_TRUE(qz::testing::eventually([&] { return text(ledger) == std::string(kLead) + " 10"; })) << text(ledger);
  (void)read_until(events, "team:state");
  sql("DELETE FROM team_usage_ledger");

  ASSERT_EQ(call("team_set_paused", R"({"runId":")" + run_id + R"(","paused":true})").body, "null");
  (void)read_until(events, "team:state");
  EXPECT_EQ(text(ledger), std::string(kLead) + " 10");
}

}  // namespace
}  // namespace qz::lib::team_runs_bridge_test
