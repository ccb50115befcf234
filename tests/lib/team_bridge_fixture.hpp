#pragma once
// The shell bridge of a Team test, the way the interface drives a run: a
// sandbox whose Codex sessions start the CLI its SetUp names
// (~/.local/bin/codex), an approval server, the command table
// and the Team registry, with the steps most Team tests share (a Codex
// lead, a started and registered pair, a simulated restart).

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/dirs/search_path.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "sessions/session_core.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/connection.hpp"
#include "support/block_on.hpp"
#include "support/bridge_test_client.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_session_tables.hpp"
#include "support/text_file.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"
#include "team/team_service.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::lib::team_bridge {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

class TeamBridgeFixture : public ::testing::Test {
 protected:
  // The bridge and its servers, with `codex` as the CLI every Codex session
  // starts; a test's SetUp calls it.
  void start_with_codex(const fs::path& codex) {
    fs::create_symlink(codex, sandbox_.home() / ".local" / "bin" / "codex");
    (void)platform::compute_augmented_path();
    // The stand-in's thread "thr_fake" has a rollout on disk, so the lead's
    // restart resumes it exactly.
    const fs::path rollouts = sandbox_.home() / "codex-home" / "sessions" / "2026" / "12";
    fs::create_directories(rollouts);
    qz::testing::write_text_file(rollouts / "rollout-2026-12-18T10-00-00-fake.jsonl", "{}\n");

    auto table = std::make_shared<ipc::CommandTable>();
    ASSERT_TRUE(register_commands(*table).has_value());
    app_.create_window("main");
    app_.state().manage(sandbox_.shared_state());
    qz::testing::manage_session_tables(app_.state(), sandbox_.shared_state());
    app_.state().manage(registry_);
    agents::AppState& state = sandbox_.state();
    auto write_gate = std::make_shared<worktree::WorkspaceWriteGate>(*state.database, state.worktree_lifecycle_gate);
    app_.state().manage(write_gate);
    app_.state().manage(std::make_shared<team::TeamService>(
        team::TeamServiceParts{*state.database,
                               *registry_,
                               {*write_gate, state.live_agents},
                               state.codex_multi_agent_sessions,
                               {*app_.state().try_get<sessions::SessionCore>(), state.prompt_context_engine}}));
    app_.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    approval_server::ApprovalServerOptions options;
    options.decision.broker = sandbox_.state().approval_broker;
    auto server = approval_server::ApprovalServer::start(app_, std::move(options));
    ASSERT_TRUE(server.has_value()) << server.error();
    approval_server_ = std::move(*server);
    sandbox_.state().approval_broker->publish_approval_port(approval_server_->port());
    auto started =
        qz::testing::LoopThreadBridge::start(app_, make_call_dispatcher(table, sandbox_.runtime().executor()));
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
  }

  // The members' event bridges hold strands of the sandbox's runtime: they
  // are stopped and dropped while it runs, not whenever the last holder of
  // the application's state (a late job, on a busy machine after the
  // runtime has gone) lets the registry go.
  void TearDown() override {
    qz::testing::block_on(sandbox_.runtime().executor(),
                          [](team::TeamRegistry& registry) -> boost::asio::awaitable<void> {
                            team::TeamBridgeTable taken;
                            {
                              auto bridges = co_await registry.bridges.lock();
                              taken.swap(*bridges);
                            }
                            for (auto& [run_id, members] : taken) {
                              for (auto& [session_id, bridge] : members) bridge.stop();
                            }
                          }(*registry_));
    bridge_.reset();
    approval_server_.reset();
  }

  qz::testing::HttpReply call(const std::string& command, const std::string& body) {
    qz::testing::TestHttpConnection connection(bridge_->port(), 60);
    return connection.request(http::verb::post, "/ipc/" + command, body,
                              {{"Authorization", "Bearer " + bridge_->token()}, {"Content-Type", "application/json"}});
  }

  std::string create_codex_lead() {
    std::string project;
    json::write_escaped_string(project, sandbox_.project().string());
    auto created = call("create_session", R"({"projectPath":)" + project + R"(,"agentId":"codex"})");
    EXPECT_EQ(created.status, 200) << created.body;
    auto record = json::parse(created.body);
    if (!record || record->find("id") == nullptr) return {};
    return *record->find("id")->as_string();
  }

  static std::string start_request(const std::string& lead, int multiplier, const std::string& mode) {
    return R"({"leadSessionId":")" + lead + R"(","multiplier":)" + std::to_string(multiplier) + R"(,"mode":")" + mode +
           R"("})";
  }

  std::string text(const std::string& query) {
    std::string value = "NULL";
    (void)sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>(query);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  // Ticks `run_id` as the interface's timer does, once at first and again
  // after each event the interface hears, until `done()` holds. An event is
  // what tells the run may have moved; a stream quiet for its read time-out
  // ticks once more (a tick can be the step that moves it), and only a run
  // that never gets there stops at the hang guard.
  template <class Done>
  void tick_until(const std::string& run_id, Done done) {
    qz::testing::TestEventStream events(bridge_->port(), bridge_->token(), "main");
    const auto hang_guard = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done() && std::chrono::steady_clock::now() < hang_guard) {
      EXPECT_EQ(call("team_tick", R"({"runId":")" + run_id + R"("})").body, "null");
      (void)events.next_frame();
    }
  }

  // A started run with one worker, opened the way the interface opens it
  // (on the lead's exact workspace, bound to the run's first worker slot)
  // and registered with the lead. Empty ids when a step failed. The worker's
  // stand-in alone sends `worker_request` before ending each turn.
  struct RegisteredPair {
    std::string run_id;
    std::string lead;
    std::string worker;
  };
  RegisteredPair register_pair(std::optional<std::string> worker_request = std::nullopt) {
    RegisteredPair pair;
    pair.lead = create_codex_lead();
    before_team_start(pair.lead);
    auto started = call("team_start", start_request(pair.lead, 2, "strict"));
    EXPECT_EQ(started.status, 200) << started.body;
    auto reservation = json::parse(started.body);
    if (!reservation || reservation->find("run") == nullptr) return {};
    pair.run_id = *reservation->find("run")->find("id")->as_string();
    const std::string workspace = *reservation->find("run")->find("workspacePath")->as_string();
    const std::string project = *reservation->find("run")->find("projectPath")->as_string();
    const json::Value* lead_record = reservation->find("session");
    std::string quoted_workspace;
    json::write_escaped_string(quoted_workspace, workspace);
    std::string quoted_branch;
    json::write_escaped_string(quoted_branch, *lead_record->find("branch")->as_string());
    std::string quoted_project;
    json::write_escaped_string(quoted_project, project);
    std::optional<qz::testing::ScopedEnv> request;
    if (worker_request) request.emplace("FAKE_CODEX_SERVER_REQUEST", worker_request);
    auto worker_created =
        call("create_session", R"({"projectPath":)" + quoted_project + R"(,"agentId":"codex","isolation":")" +
                                   *lead_record->find("isolation")->as_string() + R"(","resumeWorktreePath":)" +
                                   quoted_workspace + R"(,"resumeBranch":)" + quoted_branch + R"(,"teamRunId":")" +
                                   pair.run_id + R"(","teamSlot":1})");
    request.reset();
    EXPECT_EQ(worker_created.status, 200) << worker_created.body;
    auto worker_record = json::parse(worker_created.body);
    if (!worker_record || worker_record->find("id") == nullptr) return {};
    pair.worker = *worker_record->find("id")->as_string();
    auto registered = call("team_register_run",
                           R"({"runId":")" + pair.run_id + R"(","leadSessionId":")" + pair.lead +
                               R"(","projectPath":)" + quoted_project + R"(,"workspacePath":)" + quoted_workspace +
                               R"(,"multiplier":2,"mode":"strict","members":[{"sessionId":")" + pair.lead +
                               R"(","slot":0,"role":"lead","name":"Lead"},{"sessionId":")" + pair.worker +
                               R"(","slot":1,"role":"worker","name":"Worker 1"}]})");
    EXPECT_EQ(registered.status, 200) << registered.body;
    EXPECT_EQ(
        text("SELECT group_concat(role || ' ' || session_id, ',') FROM (SELECT * FROM team_members ORDER BY slot)"),
        "lead " + pair.lead + ",worker " + pair.worker);
    if (registered.status != 200) return {};
    return pair;
  }

  // What the lead does between its creation and the run's start.
  virtual void before_team_start(const std::string& /*lead*/) {}

  // What a restart leaves of a run: its rows and the members' sessions, no
  // live entry, no bridge, no binding in the session index.
  void forget_live_run(const RegisteredPair& pair) {
    qz::testing::block_on(sandbox_.runtime().executor(),
                          [](team::TeamRegistry& registry, RegisteredPair pair) -> boost::asio::awaitable<void> {
                            (co_await registry.runs.lock())->erase(pair.run_id);
                            for (const std::string& member : {pair.lead, pair.worker}) {
                              co_await team::detach_team_member_bridges(registry, pair.run_id, member);
                            }
                          }(*registry_, pair));
  }

  void sql(const std::string& statement) {
    auto ran = sandbox_.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto executed = connection.execute(statement);
      EXPECT_TRUE(executed.has_value()) << statement;
      return {};
    });
    EXPECT_TRUE(ran.has_value());
  }

  [[nodiscard]] fs::path wire() const { return sandbox_.home() / "codex-wire.jsonl"; }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv codex_home_{"CODEX_HOME", (sandbox_.home() / "codex-home").string()};
  qz::testing::ScopedEnv codex_record_{"FAKE_CODEX_RECORD", (sandbox_.home() / "codex-wire.jsonl").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", sandbox_.home().string()};
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
  std::shared_ptr<team::TeamRegistry> registry_ = std::make_shared<team::TeamRegistry>();
};

}  // namespace qz::lib::team_bridge
