// A Team run started through the shell bridge the way the interface starts
// it: a connected Codex session of the stand-in CLI (~/.local/bin/codex) on a
// real repository becomes the lead, is restarted on the standing contract in
// a Team worktree of its own, and the run is reserved with that worktree's
// HEAD commit as its checkpoint.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/dirs/search_path.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/connection.hpp"
#include "support/bridge_test_client.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/text_file.hpp"
#include "team/team_registry.hpp"

namespace qz::lib::team_start_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class TeamStartBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink(QZ_FAKE_CODEX, sandbox_.home() / ".local" / "bin" / "codex");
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
    app_.state().manage(std::make_shared<team::TeamRegistry>());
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

  void TearDown() override {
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

  [[nodiscard]] fs::path wire() const { return sandbox_.home() / "codex-wire.jsonl"; }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv codex_home_{"CODEX_HOME", (sandbox_.home() / "codex-home").string()};
  qz::testing::ScopedEnv codex_record_{"FAKE_CODEX_RECORD", (sandbox_.home() / "codex-wire.jsonl").string()};
  qz::testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", sandbox_.home().string()};
  shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::unique_ptr<approval_server::ApprovalServer> approval_server_;
};

TEST_F(TeamStartBridgeTest, IdleCodexLeadStartsOneRunAndRepeatsGetItBack) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  fs::remove(wire());

  // Two starts of one lead at once: the second waits for the first and
  // answers its run.
  auto concurrent =
      std::async(std::launch::async, [&] { return call("team_start", start_request(lead, 3, "strict")); });
  auto started = call("team_start", start_request(lead, 3, "strict"));
  auto other = concurrent.get();
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_EQ(other.status, 200) << other.body;
  auto reply = json::parse(started.body);
  ASSERT_TRUE(reply.has_value()) << started.body;
  const std::string run_id = *reply->find("run")->find("id")->as_string();
  ASSERT_TRUE(run_id.starts_with("tr-")) << run_id;
  ASSERT_EQ(run_id.size(), 39u);
  EXPECT_THAT(other.body, HasSubstr(R"({"run":{"id":")" + run_id + R"(")"));
  EXPECT_THAT(started.body, HasSubstr(R"({"run":{"id":")" + run_id + R"(","leadSessionId":")" + lead));
  EXPECT_THAT(started.body, HasSubstr(R"(,"multiplier":2,"status":"running","mode":"strict")"));
  EXPECT_TRUE(started.body.ends_with(R"(,"scansOnly":false,"fallbackReason":null})")) << started.body;

  // The lead moved into a Team worktree on the run's branch, restarted on
  // the contract for the two requested workers.
  const json::Value* session = reply->find("session");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(*session->find("id")->as_string(), lead);
  const std::string branch = "qz/team-" + run_id.substr(3, 8);
  ASSERT_NE(session->find("branch")->as_string(), nullptr) << started.body;
  EXPECT_EQ(*session->find("branch")->as_string(), branch);
  ASSERT_NE(session->find("worktree_path")->as_string(), nullptr) << started.body;
  const fs::path worktree = *session->find("worktree_path")->as_string();
  EXPECT_TRUE(fs::is_directory(worktree));
  EXPECT_THAT(qz::testing::read_text_file(wire()),
              HasSubstr("TEAM MODE: you lead a Quillarbor team with 2 worker session(s) sharing this exact working "
                        "tree."));

  // The reservation: multiplier 2 whatever was asked, the request in the
  // configuration, the checkpoint the worktree's HEAD commit (not its tree).
  std::string head = sandbox_.repo().git_output("-C '" + worktree.string() + "' rev-parse HEAD");
  head = head.substr(0, 40);
  EXPECT_EQ(text("SELECT multiplier || ' ' || status || ' ' || workspace_path FROM team_runs"),
            "2 running " + worktree.string());
  EXPECT_EQ(text("SELECT json_extract(config_json, '$.checkpointSha') FROM team_runs"), head);
  EXPECT_EQ(text("SELECT json_extract(config_json, '$.requestedMultiplier') || ' ' || "
                 "json_extract(config_json, '$.globalModelTurnCap') || ' ' || "
                 "json_extract(config_json, '$.branch') FROM team_runs"),
            "3 3 " + branch);
  EXPECT_EQ(text("SELECT group_concat(slot || ' ' || role || ' ' || status || ' ' || session_id) FROM team_members"),
            "0 lead idle " + lead);
  EXPECT_EQ(text("SELECT team_run_id || ' ' || team_role FROM sessions"), run_id + " lead");
  EXPECT_EQ(text("SELECT group_concat(kind || ' ' || actor_session_id || ' ' || payload_json) FROM team_events"),
            "run_started " + lead + " {}");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_run_control WHERE run_id = '" + run_id + "'"), "1");

  // A repeated start, with another size and mode, answers the same run and
  // writes nothing.
  auto again = call("team_start", start_request(lead, 5, "advisory"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, HasSubstr(R"({"run":{"id":")" + run_id + R"(")"));
  EXPECT_THAT(again.body, HasSubstr(R"("mode":"strict")"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs"), "1");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events"), "1");
}

// Refusals reach the caller as the rejection text and leave no run; an
// argument that does not decode never reaches the start.
TEST_F(TeamStartBridgeTest, RefusedStartsLeaveNoRun) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  struct Case {
    std::string body;
    std::string refusal;
  };
  for (const Case& c : {
           Case{start_request(lead, 6, "strict"), R"("multiplier 6 out of range 2..=5")"},
           Case{start_request(lead, 2, "Strict"), R"("unknown ownership mode Strict")"},
       }) {
    SCOPED_TRACE(c.body);
    auto refused = call("team_start", c.body);
    EXPECT_NE(refused.status, 200);
    EXPECT_EQ(refused.body, c.refusal);
  }
  auto undecoded = call("team_start", R"({"leadSessionId":")" + lead + R"(","multiplier":-1,"mode":"strict"})");
  EXPECT_NE(undecoded.status, 200);
  EXPECT_THAT(undecoded.body, HasSubstr("multiplier"));
  EXPECT_THAT(undecoded.body, Not(HasSubstr("out of range 2..=5")));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs"), "0");
  EXPECT_EQ(text("SELECT COALESCE(team_run_id, 'none') FROM sessions"), "none");
}

// A reservation never registered is cancelled: the lead gets its pre-Team
// workspace back, the run ends, and a second cancel is refused by the claim
// the first one wrote. The other run commands answer through the same path.
TEST_F(TeamStartBridgeTest, AbortedStartGivesTheLeadBackOnce) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  auto started = call("team_start", start_request(lead, 2, "strict"));
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string run_id = *json::parse(started.body)->find("run")->find("id")->as_string();

  auto aborted = call("team_abort_start", R"({"runId":")" + run_id + R"("})");
  ASSERT_EQ(aborted.status, 200) << aborted.body;
  EXPECT_THAT(aborted.body, HasSubstr(R"({"id":")" + lead + R"(")"));
  EXPECT_THAT(aborted.body, HasSubstr(R"("worktree_path":null)"));
  EXPECT_EQ(text("SELECT status FROM team_runs"), "completed");
  EXPECT_EQ(text("SELECT COALESCE(team_run_id, 'none') FROM sessions"), "none");
  EXPECT_EQ(text("SELECT group_concat(kind, ' ') FROM (SELECT kind FROM team_events ORDER BY ts, kind)"),
            "run_started run_abort_claimed run_start_aborted");

  auto again = call("team_abort_start", R"({"runId":")" + run_id + R"("})");
  EXPECT_NE(again.status, 200);
  EXPECT_THAT(again.body, HasSubstr("Database error: "));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'run_abort_claimed'"), "1");

  auto unknown = call("team_abort_start", R"({"runId":"tr-none"})");
  EXPECT_EQ(unknown.body, R"("Team reservation tr-none was not found.")");
  EXPECT_EQ(call("team_tick", R"({"runId":"tr-none"})").body, "null");
  EXPECT_EQ(call("team_worker_session_ids", "{}").body, "[]");
  EXPECT_EQ(call("team_set_mode", R"({"runId":")" + run_id + R"(","mode":"Strict"})").body,
            R"("unknown ownership mode Strict")");
  EXPECT_EQ(call("team_set_paused", R"({"runId":"tr-none","paused":true})").body, R"("unknown team run")");
}

}  // namespace
}  // namespace qz::lib::team_start_bridge_test
