// The opt-in tier of Team runs against the real Codex CLI: every Codex
// session of the bridge starts it, and its model is a provider on loopback
// (tests/fakes/fake_responses_provider.hpp) that answers each turn with the
// team protocol block the turn asks for. Run it only in a network namespace
// with nothing but loopback up:
//
//   unshare -rn bash -c 'ip link set lo up; QUILLARBOR_REAL_CODEX=<cli> lib_tests --gtest_filter=RealCodexTeam*'
//
// Skipped unless QUILLARBOR_REAL_CODEX names the CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_responses_provider.hpp"
#include "lib/team_bridge_fixture.hpp"
#include "support/block_on.hpp"
#include "support/text_file.hpp"
#include "team/state/team_registry.hpp"

namespace qz::lib::team_real_codex_test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// The lead plans one task and passes its wave; the worker reports it done;
// a message asking to hold keeps its turn busy until the CLI lets it go.
std::vector<qz::testing::ResponsesRule> team_rules() {
  return {
      {.when = "HOLD ON", .reply = "", .capture = "", .hold = true},
      {.when = "VERIFY WAVE 1 ",
       .reply = "Checked.\n```team-verification\n{\"wave\":0,\"fingerprint\":\"{}\",\"status\":\"pass\",\"summary\":"
                "\"fine\",\"failedTasks\":[],\"checks\":[{\"name\":\"test\",\"passed\":true,\"evidence\":\"ctest: "
                "1/1 passed\"}]}\n```",
       .capture = "Exact diff fingerprint: ",
       .hold = false},
      {.when = "Assignment T1 ",
       .reply = "Done.\n```team-report\n{\"taskId\":\"T1\",\"assignmentGeneration\":{},\"status\":\"done\","
                "\"summary\":\"T1 ready\",\"filesTouched\":[]}\n```",
       .capture = "(generation ",
       .hold = false},
      {.when = "Build the feature",
       .reply = "Plan:\n```team-plan\n{\"tasks\":[{\"id\":\"T1\",\"title\":\"Api\",\"files\":[\"src/api/**\"]}]}\n```",
       .capture = "",
       .hold = false},
  };
}

// The app-server processes below this test process: the CLI's own, not the
// npm launcher that runs it as its child.
std::vector<pid_t> app_server_descendants() {
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = qz::testing::read_text_file(entry.path() / "cmdline");
    if (cmdline.find("app-server") == std::string::npos || cmdline.starts_with(std::string("node\0", 5))) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
      const std::string stat = qz::testing::read_text_file(fs::path("/proc") / std::to_string(pid) / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) break;
      pid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));  // ") S <ppid>"
      if (pid == self) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

class RealCodexTeamTest : public team_bridge::TeamBridgeFixture {
 protected:
  void SetUp() override {
    const char* cli = std::getenv("QUILLARBOR_REAL_CODEX");
    if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
    provider_.emplace(team_rules());
    fs::create_directories(sandbox_.home() / "codex-home");
    qz::testing::write_text_file(sandbox_.home() / "codex-home" / "config.toml",
                                 qz::testing::responses_provider_config_toml(provider_->url()));
    // Sessions start only for a signed-in CLI: an API key signs it in
    // without asking anyone (the key only ever reaches the loopback provider).
    const std::string login = "printf sk-loopback | '" + std::string(cli) + "' login --with-api-key >/dev/null 2>&1";
    ASSERT_EQ(std::system(login.c_str()), 0) << login;
    start_with_codex(cli);
  }

  // A real thread has a rollout to resume only once it ran a turn: the lead
  // answers a first prompt before it is restarted into the run.
  void before_team_start(const std::string& lead) override {
    auto sent = call("send_message", R"({"sessionId":")" + lead + R"(","prompt":"Hi","skipContextEnrichment":true})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !lead_turn_completed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(lead_turn_completed());
  }
  [[nodiscard]] bool lead_turn_completed() const {
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.home() / "codex-home" / "sessions")) {
      if (entry.path().extension() != ".jsonl" || entry.path().filename().string().ends_with("-fake.jsonl")) continue;
      if (qz::testing::read_text_file(entry.path()).find("\"task_complete\"") != std::string::npos) return true;
    }
    return false;
  }

  // Ticks the run until `done` holds or `limit` passes.
  template <class Done>
  void tick_until(const std::string& run_id, Done done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      (void)call("team_tick", R"({"runId":")" + run_id + R"("})");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::optional<qz::testing::FakeResponsesProvider> provider_;
};

// The real CLI as lead: it is restarted into the run's worktree, registers
// with a real worker, and its reply's plan, the worker's report and its own
// verdict come back through the CLI into the run.
TEST_F(RealCodexTeamTest, LeadRegistersPlansAndTheRunTakesItsReports) {
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  EXPECT_EQ(text("SELECT status FROM team_runs"), "running");

  auto sent = call("send_message",
                   R"({"sessionId":")" + pair.lead + R"(","prompt":"Build the feature","skipContextEnrichment":true})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string progress =
      "SELECT (SELECT group_concat(status || ' ' || result_summary) FROM team_tasks) || ' / ' || "
      "(SELECT COUNT(*) FROM team_events WHERE kind = 'verification_completed')";
  tick_until(
      pair.run_id, [&] { return text(progress) == "done T1 ready / 1"; }, std::chrono::seconds(120));
  ASSERT_EQ(text(progress), "done T1 ready / 1") << text(
      "SELECT group_concat(kind || ' ' || payload_json, char(10)) FROM (SELECT * FROM team_events ORDER BY "
      "rowid)");

  EXPECT_EQ(text("SELECT payload_json FROM team_events WHERE kind = 'plan_parsed'"), R"({"tasks":1,"waves":1})");
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.task') FROM team_events WHERE kind = 'task_assigned'"), "T1");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'runtime_safety_violation'"), "0");
  EXPECT_EQ(text("SELECT admission_state FROM team_run_control"), "open");
  // Each turn was asked of the provider by the CLI, admitted, and settled
  // with the usage the provider reported.
  const std::vector<std::string> turns = provider_->turns();
  EXPECT_THAT(turns, Contains(HasSubstr("Build the feature")));
  EXPECT_THAT(turns, Contains(HasSubstr("Assignment T1 (generation ")));
  EXPECT_THAT(turns, Contains(HasSubstr("VERIFY WAVE 1 ")));
  EXPECT_EQ(text("SELECT group_concat(DISTINCT member_role) FROM (SELECT member_role FROM team_turn_ledger WHERE "
                 "status = 'completed' AND input_tokens = 120 AND output_tokens = 30 ORDER BY member_role)"),
            "lead,worker")
      << text(
             "SELECT group_concat(member_role || ' ' || status || ' ' || COALESCE(input_tokens, 'null') || ' ' || "
             "COALESCE(output_tokens, 'null') || ' ' || COALESCE(provider_reported_tokens, 'null'), char(10)) FROM "
             "team_turn_ledger");
}

// A real worker busy in a turn the provider never finishes: the watchdog's
// interrupt ends the turn within its 5 s, and Stop all leaves no worker
// process behind.
TEST_F(RealCodexTeamTest, BusyMemberIsInterruptedAndGoneAfterStop) {
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  ASSERT_EQ(app_server_descendants().size(), 2u);

  auto sent = call("team_send_to_member", R"({"runId":")" + pair.run_id + R"(","sessionId":")" + pair.worker +
                                              R"(","text":"HOLD ON to this"})");
  ASSERT_EQ(sent.body, "null");
  const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto holding = [&] {
    const std::vector<std::string> turns = provider_->turns();
    return std::ranges::any_of(turns,
                               [](const std::string& turn) { return turn.find("HOLD ON") != std::string::npos; });
  };
  while (std::chrono::steady_clock::now() < asked && !holding()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_THAT(provider_->turns(), Contains(HasSubstr("[team #1 from:user re:question]\nHOLD ON to this")));

  // Ten silent minutes, as the watchdog would find them.
  qz::testing::block_on(
      sandbox_.runtime().executor(),
      [](team::TeamRegistry& registry, std::string run, std::string worker) -> boost::asio::awaitable<void> {
        auto runs = co_await registry.runs.lock();
        for (team::TeamMember& member : runs->at(run).coordinator.members) {
          if (member.session_id != worker) continue;
          member.status = team::TeamMemberStatus::kWorking;
          member.last_item_activity_ms = 0;
        }
      }(*registry_, pair.run_id, pair.worker));
  const auto start = std::chrono::steady_clock::now();
  auto interrupted =
      call("team_interrupt_member", R"({"runId":")" + pair.run_id + R"(","sessionId":")" + pair.worker + R"("})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(interrupted.body, "null");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'watchdog_interrupt'"), "1");
  // The turn ended as interrupted in the ledger, from the CLI's own report.
  const std::string worker_turn =
      "SELECT group_concat(status) FROM team_turn_ledger WHERE session_id = '" + pair.worker + "'";
  tick_until(
      pair.run_id, [&] { return text(worker_turn) == "interrupted"; }, std::chrono::seconds(10));
  EXPECT_EQ(text(worker_turn), "interrupted");

  auto stopped = call("team_stop_all", R"({"runId":")" + pair.run_id + R"("})");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(text("SELECT group_concat(kind, ' ') FROM (SELECT kind FROM team_events WHERE kind IN ('stop_all', "
                 "'member_force_stopped', 'stop_zero_orphan_proven') ORDER BY kind)"),
            "member_force_stopped stop_all stop_zero_orphan_proven");
  // Only the lead's app-server is left.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < gone && app_server_descendants().size() > 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(app_server_descendants().size(), 1u);
}

}  // namespace
}  // namespace qz::lib::team_real_codex_test
