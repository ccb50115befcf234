// Resuming a paused session and restoring a handover source through the
// shell bridge, with the fake Claude Code CLI as ~/.local/bin/claude: the
// restarted CLI's arguments show which conversation it resumes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "language_services/language_service_manager.hpp"
#include "project_context/context_manager.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "platform/dirs/search_path.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "sessions/session_shutdown.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/block_on.hpp"
#include "support/managed_team_service.hpp"
#include "support/text_file.hpp"

namespace qz::lib::session_resume_bridge_test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

std::string json_text(const std::string& text) { return "\"" + text + "\""; }

class SessionResumeBridgeTest : public qz::testing::BridgeCallFixture {
 protected:
  void SetUp() override {
    BridgeCallFixture::SetUp();
    fs::create_directories(record());
    app_.state().manage(sandbox_.shared_state());
    app_.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    // For update_settings, which the supervised Git integration switch is set by.
    app_.state().manage(std::make_shared<project_context::ContextManager>());
    qz::testing::manage_team_service(app_.state(), sandbox_.shared_state());
    session_flows::CreateSessionRequest request;
    request.project_path = sandbox_.project().string();
    auto created = sandbox_.create(request);
    ASSERT_TRUE(created.has_value()) << created.error();
    id_ = created->id;
  }

  // Agents restarted through the bridge run on the bridge's runtime: they
  // stop before it does.
  void TearDown() override {
    qz::testing::block_on(runtime_->executor(), sessions::shut_down_session_agents(sandbox_.state()));
    BridgeCallFixture::TearDown();
  }

  [[nodiscard]] fs::path record() const { return sandbox_.home() / "record"; }
  [[nodiscard]] std::string id_body() const { return R"({"sessionId":")" + id_ + R"("})"; }
  [[nodiscard]] std::string id_body(const std::string& cli_session_id) const {
    return R"({"sessionId":")" + id_ + R"(","cliSessionId":")" + cli_session_id + R"("})";
  }

  void sql(const std::string& statement) {
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statement);
      EXPECT_TRUE(done.has_value()) << statement;
      return {};
    });
    ASSERT_TRUE(ran.has_value());
  }
  std::string row_status() {
    std::string value;
    (void)sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>("SELECT status FROM sessions WHERE id = ?1", id_);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  // The arguments of the last CLI start (waiting for the started CLI to
  // write them); the record is cleared for the next.
  std::vector<std::string> take_cli_arguments() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(record() / "args") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto text = qz::testing::read_text_file(record() / "args");
    fs::remove(record() / "args");
    std::vector<std::string> arguments;
    std::string current;
    for (char c : text) {
      if (c == '\0') {
        arguments.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    return arguments;
  }
  static std::vector<std::string> resumed(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "--resume") return {arguments[i + 1]};
    }
    return {};
  }

  agents::LiveSessionStatus live_status() { return sandbox_.state().live_sessions.lock()->at(id_).status; }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv record_{"FAKE_CLAUDE_RECORD", (sandbox_.home() / "record").string()};
  qz::testing::ScopedEnv codex_record_{"FAKE_CODEX_RECORD", (sandbox_.home() / "codex-wire.jsonl").string()};
  qz::testing::ScopedEnv codex_home_{"CODEX_HOME", (sandbox_.home() / "codex-home").string()};
  std::string id_;
};

// A paused session resumes the conversation the caller names, else the one
// its agent last reported, else the stored one; a blank id counts as none
// and a usable one is passed as given.
TEST_F(SessionResumeBridgeTest, PauseThenResumeRestartsTheConversation) {
  sql("UPDATE sessions SET cli_session_id = 'conv-stored' WHERE id = '" + id_ + "'");
  (void)take_cli_arguments();
  EXPECT_EQ(call("resume_session_process", id_body()).body, json_text("Session already has a connected process"));
  EXPECT_FALSE(fs::exists(record() / "args"));

  ASSERT_EQ(call("pause_session_process", id_body()).body, "null");
  // A paused session has no agent to take a prompt.
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + id_ + R"(","prompt":"hello"})").body,
            json_text("Session not found: " + id_));
  EXPECT_EQ(call("resume_session_process", id_body("   ")).body, "null");
  EXPECT_EQ(resumed(take_cli_arguments()), std::vector<std::string>{"conv-stored"});
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kConnected);
  EXPECT_EQ(call("check_process_alive", id_body()).body, "true");

  ASSERT_EQ(call("pause_session_process", id_body()).body, "null");
  sandbox_.state().cli_session_ids.lock()->insert_or_assign(id_, "conv-live");
  EXPECT_EQ(call("resume_session_process", id_body()).body, "null");
  EXPECT_EQ(resumed(take_cli_arguments()), std::vector<std::string>{"conv-live"});

  ASSERT_EQ(call("pause_session_process", id_body()).body, "null");
  EXPECT_EQ(call("resume_session_process", id_body(" conv-given")).body, "null");
  EXPECT_EQ(resumed(take_cli_arguments()), std::vector<std::string>{" conv-given"});
  // The stored row is not rewritten by an ordinary resume.
  EXPECT_EQ(row_status(), "connected");
}

// An agent killed during a turn: the interface hears of it once, by
// process_exited without an exit code (no process_error or turn completion
// of the core's own), a prompt meanwhile finds no process, and the session
// resumes at once, without a pause first.
TEST_F(SessionResumeBridgeTest, AKilledAgentIsReportedOnceAndResumesAtOnce) {
  qz::testing::ScopedEnv hold("FAKE_CLAUDE_HOLD_PROMPT", "1");
  session_flows::CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string body = R"({"sessionId":")" + created->id + R"("})";
  ASSERT_EQ(call("send_message", R"({"sessionId":")" + created->id + R"(","prompt":"hello"})").body, "null");

  pid_t cli = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto environ = qz::testing::read_text_file(entry.path() / "environ");
    if (qz::testing::read_text_file(entry.path() / "cmdline").find(sandbox_.claude_path().string()) != std::string::npos &&
        environ.find("FAKE_CLAUDE_HOLD_PROMPT=1") != std::string::npos) {
      cli = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
  }
  ASSERT_GT(cli, 0);
  ASSERT_EQ(::kill(cli, SIGKILL), 0);
  // The core's last step with an ended agent is its process_exited; until
  // then the process may still read as running while the core reaps it.
  const std::string chat = "claude-chat-" + created->id;
  ASSERT_TRUE(sandbox_.events().wait_for("\"type\":\"process_exited\""));
  EXPECT_EQ(call("check_process_alive", body).body, "false");
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + created->id + R"(","prompt":"again"})").body,
            json_text("Process not running for session: " + created->id));
  EXPECT_EQ(call("interrupt_session", body).body, json_text("Process not running for session: " + created->id));
  EXPECT_EQ(call("initialize_session", body).body, json_text("Process not running for session: " + created->id));

  const auto closing = sandbox_.events().payloads_of(chat);
  const auto count = [&](const std::string& needle) {
    return std::count_if(closing.begin(), closing.end(),
                         [&](const std::string& event) { return event.find(needle) != std::string::npos; });
  };
  EXPECT_EQ(count(R"("type":"process_exited","session_id":")" + created->id + R"(","exit_code":null,)"), 1)
      << ::testing::PrintToString(closing);
  EXPECT_EQ(count(R"("type":"process_error")"), 0);
  EXPECT_EQ(count(R"("type":"turn_complete")"), 0);

  EXPECT_EQ(call("resume_session_process", body).body, "null");
  EXPECT_EQ(call("check_process_alive", body).body, "true");
  EXPECT_EQ(sandbox_.state().live_sessions.lock()->at(created->id).status, agents::LiveSessionStatus::kConnected);
}

// A resumed worktree session gets the project's dependencies as a new start
// does: node_modules installed in the project while it was paused is linked
// into its checkout.
TEST_F(SessionResumeBridgeTest, AResumedWorktreeSessionSharesTheProjectsNodeModules) {
  const auto& repo = sandbox_.repo();
  repo.write("package.json", "{\"name\":\"app\"}\n");
  repo.write("package-lock.json", "{\"lockfileVersion\":3}\n");
  (void)repo.git_output("add package.json package-lock.json");
  (void)repo.git_output("commit -q -m manifests");
  session_flows::CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  request.isolation = "worktree";
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  ASSERT_TRUE(created->workspace_path.has_value());
  const fs::path linked = fs::path(*created->workspace_path) / "node_modules";
  const std::string body = R"({"sessionId":")" + created->id + R"("})";
  ASSERT_EQ(call("pause_session_process", body).body, "null");
  fs::create_directories(sandbox_.project() / "node_modules" / "left-pad");
  EXPECT_FALSE(fs::exists(linked));

  EXPECT_EQ(call("resume_session_process", body).body, "null");
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::equivalent(linked, sandbox_.project() / "node_modules"));
}

TEST_F(SessionResumeBridgeTest, ResumeRefusalsLeaveTheSessionResumable) {
  ASSERT_EQ(call("pause_session_process", id_body()).body, "null");
  {
    auto held = agents::begin_session_lifecycle_transition(sandbox_.state().lifecycle_transitions, id_);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(call("resume_session_process", id_body()).body,
              json_text("A lifecycle transition is already in progress for session " + id_));
  }
  sql("INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
      "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, intent, "
      "status, payload_json, created_at, updated_at) VALUES ('run-1', 1, 1, 'x', '" +
      id_ + "', '/p', 'pk', '/w', 'wk', 'feature', 'main', 'finish_branch', 'active', '{}', 't', 't')");
  // The run's ownership holds only while supervised Git integration is on.
  ASSERT_EQ(call("update_settings", R"({"settings":{"supervisedGitIntegration":true}})").status, 200);
  EXPECT_EQ(call("resume_session_process", id_body()).body,
            json_text("Supervised Git integration run-1 owns this session. Continue or safely cancel its persistent "
                      "receipt before changing the session."));
  ASSERT_EQ(call("update_settings", R"({"settings":{"supervisedGitIntegration":false}})").status, 200);
  EXPECT_EQ(call("resume_session_process", id_body()).body, "null");
  ASSERT_EQ(call("pause_session_process", id_body()).body, "null");
  sql("UPDATE merge_integration_runs SET status = 'completed'");
  EXPECT_EQ(call("resume_session_process", R"({"sessionId":"unknown"})").body, json_text("Session not found"));
  EXPECT_EQ(call("restore_handover_source", id_body()).body,
            json_text("Only a handover-source session can be restored after handover failure"));
  // Neither the claim nor the lock stayed behind.
  EXPECT_EQ(call("resume_session_process", id_body()).body, "null");

  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
      "VALUES ('" + id_ + "', 'run', 'step', 1, 'agent_turn', 0)");
  for (const auto& [command, verb] : {std::pair{"resume_session_process", "resumed"},
                                      std::pair{"restore_handover_source", "restored as a handover source"}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, id_body()).body,
              json_text(fmt::format("An orchestration-owned session cannot be {} through the generic session "
                                    "lifecycle; manage or cancel its orchestration run instead",
                                    verb)));
  }
}

// A handover source whose handover failed gets its own conversation back,
// also after this run lost its live record (rebuilt from the row, it shows
// the record it had); an active handover run still owning it refuses, and a
// source without any conversation id is refused and stays reserved.
TEST_F(SessionResumeBridgeTest, HandoverSourceIsRestoredOnItsOwnConversation) {
  const auto created_at = [&] {
    auto record = json::parse(call("get_session", id_body()).body);
    const json::Value* at = record.has_value() ? record->find("created_at") : nullptr;
    return at != nullptr && at->is_string() ? *at->as_string() : std::string();
  };
  const std::string created = created_at();
  ASSERT_TRUE(created.ends_with("Z")) << created;
  sql("UPDATE sessions SET cli_session_id = 'conv-source' WHERE id = '" + id_ + "'");
  ASSERT_EQ(call("pause_session_for_handover", id_body()).body, "null");
  EXPECT_EQ(call("resume_session_process", id_body()).body,
            json_text("This session is reserved as a handover source and cannot be resumed normally"));

  sql(fmt::format("INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, "
                  "source_workspace_key, target_provider, phase, status, created_at, updated_at) VALUES ('h1', '{}', "
                  "'target', '/w', '/w', 'codex', 'target_owned', 'active', '2026-01-01T00:00:00Z', "
                  "'2026-01-01T00:00:00Z')",
                  id_));
  sandbox_.state().live_sessions.lock()->erase(id_);
  EXPECT_EQ(call("restore_handover_source", id_body()).body,
            json_text("Database error: The source cannot be restored while durable handover ownership is active"));
  EXPECT_FALSE(sandbox_.state().live_sessions.lock()->contains(id_));
  sql("DELETE FROM handover_runs");

  (void)take_cli_arguments();
  EXPECT_EQ(call("restore_handover_source", id_body("  ")).body, "null");
  EXPECT_EQ(created_at(), created);
  EXPECT_EQ(resumed(take_cli_arguments()), std::vector<std::string>{"conv-source"});
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kConnected);
  EXPECT_EQ(row_status(), "connected");
  EXPECT_EQ(call("restore_handover_source", id_body()).body,
            json_text("Only a handover-source session can be restored after handover failure"));

  ASSERT_EQ(call("pause_session_for_handover", id_body()).body, "null");
  sql("UPDATE sessions SET cli_session_id = NULL WHERE id = '" + id_ + "'");
  sandbox_.state().cli_session_ids.lock()->erase(id_);
  sandbox_.state().live_sessions.lock()->erase(id_);
  EXPECT_EQ(call("restore_handover_source", id_body()).body,
            json_text("Cannot safely restore the handover source without its CLI conversation id"));
  // The rebuilt record stays for the next attempt.
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kHandoverSource);
  EXPECT_EQ(row_status(), "handover-source");
  EXPECT_FALSE(fs::exists(record() / "args"));
}

// A source whose agent never stopped is only confirmed: no CLI starts.
TEST_F(SessionResumeBridgeTest, RunningHandoverSourceIsConfirmedWithoutARestart) {
  sql("UPDATE sessions SET status = 'handover-source' WHERE id = '" + id_ + "'");
  sandbox_.state().live_sessions.lock()->at(id_).status = agents::LiveSessionStatus::kHandoverSource;
  (void)take_cli_arguments();
  EXPECT_EQ(call("restore_handover_source", id_body("other")).body, "null");
  EXPECT_FALSE(fs::exists(record() / "args"));
  EXPECT_EQ(live_status(), agents::LiveSessionStatus::kConnected);
  EXPECT_EQ(row_status(), "connected");
  EXPECT_EQ(call("check_process_alive", id_body()).body, "true");
}

// A resumed Codex agent gets the session's remembered service tier again,
// also an entry asking for no tier: the next turn then asks for none, not
// for the tier of the Codex configuration the new process started with.
TEST_F(SessionResumeBridgeTest, ResumedCodexAgentGetsItsServiceTierAgain) {
  fs::create_symlink(QZ_FAKE_CODEX, sandbox_.home() / ".local" / "bin" / "codex");
  (void)platform::compute_augmented_path();
  session_flows::CreateSessionRequest request;
  request.project_path = sandbox_.project().string();
  request.agent_id = agents::AgentId::kCodex;
  auto created = sandbox_.create(request);
  ASSERT_TRUE(created.has_value()) << created.error();
  const std::string session = R"({"sessionId":")" + created->id + R"("})";
  ASSERT_EQ(call("pause_session_process", session).body, "null");
  sandbox_.state().codex_service_tiers.lock()->insert_or_assign(created->id, std::nullopt);
  const fs::path wire = sandbox_.home() / "codex-wire.jsonl";
  fs::remove(wire);
  EXPECT_EQ(call("resume_session_process", session).body, "null");
  EXPECT_EQ(call("send_message", R"({"sessionId":")" + created->id + R"(","prompt":"hello"})").body, "null");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (qz::testing::read_text_file(wire).find("turn/start") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto recorded = qz::testing::read_text_file(wire);
  const auto turn = recorded.find(R"("method":"turn/start")");
  ASSERT_NE(turn, std::string::npos) << recorded;
  const auto turn_line = recorded.substr(turn, recorded.find('\n', turn) - turn);
  EXPECT_NE(turn_line.find(R"("serviceTier":null)"), std::string::npos) << turn_line;
}

}  // namespace
}  // namespace qz::lib::session_resume_bridge_test
