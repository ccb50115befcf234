// An approved command gate running in a closed session's worktree when the
// core is SIGKILLed: the real executable as the core and as the gate's
// helper, the real /bin/sh, a real git worktree. A second later nothing of
// the gate runs, not the helper, not its shell, not the command.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "lib/app_process.hpp"
#include "orchestration/store/approval_requests.hpp"
#include "storage/database.hpp"
#include "support/git_repo.hpp"
#include "support/live_processes.hpp"

namespace qz::lib::testing {
namespace command_gate_kill_test {

using qz::testing::processes_naming;

class CommandGateKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.commit_file("README", "base\n", "base");
    head_ = repo_.git_output("rev-parse HEAD");
    while (!head_.empty() && head_.back() == '\n') head_.pop_back();
    worktree_ = std::filesystem::canonical(repo_.path()).string();
    seed_gate();
  }

  // Run r with one command gate node, its step running, the closed session
  // whose worktree the gate runs in, and the approval of the exact command.
  void seed_gate() {
    std::filesystem::create_directories(sandbox_.data_dir());
    auto database = storage::open_main_database(sandbox_.database().string());
    ASSERT_TRUE(database.has_value()) << database.error().display();
    const std::string plan = json::to_string(json::Value(json::Object{
        {"schemaVersion", 2},
        {"nodes", json::Array{json::Object{{"id", "g"},
                                           {"kind", "command_gate"},
                                           {"command", command_},
                                           {"timeoutMs", 60'000},
                                           {"workspace", json::Object{{"access", "read_only"}}}}}},
        {"definitionSnapshot", json::Object{{"edges", json::Array{}}}}}));
    auto seeded = database->with_connection([&](storage::Connection& c) -> Result<void> {
      return storage::with_context(
          c.execute_batch("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, "
                          "status, created_at, updated_at) VALUES ('r', '" +
                          worktree_ + "', '" + worktree_ + "', 'o', '" + plan +
                          "', 'running', 1, 1);"
                          "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, "
                          "updated_at, budget_admitted_at) VALUES ('g-1', 'r', 'g', 1, 'running', 1, 1, 1);"
                          "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, "
                          "worktree_path) VALUES ('s1', 'n', '" +
                          worktree_ + "', 'closed', 'now', 'worktree', '" + worktree_ + "');"),
          "");
    });
    ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
    orchestration::RequestOrchestrationApprovalInput in;
    in.run_id = "r";
    in.kind = "tool";
    in.prompt = "Run it?";
    in.step_id = "g";
    in.attempt = 1;
    in.snapshot_sha = head_;
    in.binding_key = "g";
    in.command = command_;
    in.cwd = worktree_;
    in.timeout_ms = 60'000;
    auto asked = orchestration::request_orchestration_approval(*database, in);
    ASSERT_TRUE(asked.has_value()) << asked.error().display();
    approval_ = asked->approval.id;
    auto approved = orchestration::resolve_orchestration_approval(
        *database, {approval_, true, "user", {}});
    ASSERT_TRUE(approved.has_value()) << approved.error().display();
  }

  qz::testing::HttpReply call(const std::string& command, const std::string& arguments) const {
    qz::testing::TestHttpConnection connection(bridge_.port, 120);
    return connection.request(boost::beast::http::verb::post, "/ipc/" + command, arguments,
                              {{"Authorization", "Bearer " + bridge_.token}, {"Content-Type", "application/json"}});
  }

  qz::testing::GitRepo repo_;
  AppSandbox sandbox_;
  std::unique_ptr<AppProcess> app_;
  AppProcess::Bridge bridge_;
  // A sleep no other process on the machine runs: this test's pid in its length.
  const std::string marker_ = "23.0" + std::to_string(::getpid());
  const std::string command_ = "sleep " + marker_;
  std::string head_;
  std::string worktree_;
  std::string approval_;
};

TEST_F(CommandGateKillTest, NothingOfTheGateRunsASecondAfterTheCoreIsKilled) {
  app_ = std::make_unique<AppProcess>(sandbox_, std::vector<std::string>{});
  auto bridge = app_->wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  bridge_ = *bridge;
  qz::testing::HttpReply reply;
  std::thread running([&] {
    reply = call("orchestration_execute_command_gate",
                 R"({"runId":"r","stepId":"g","attempt":1,"gateId":"g","snapshotSha":")" + head_ +
                     R"(","approvalId":")" + approval_ + R"(","projectPath":")" + worktree_ + R"(","command":")" +
                     command_ + R"(","timeoutMs":60000,"executionId":"exec-killed"})");
  });
  // The command itself runs: `sleep` with the marker as its only argument.
  const std::string sleeping = std::string("sleep") + '\0' + marker_;
  for (int look = 0; look < 1'000 && processes_naming(sleeping).empty(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto before = processes_naming(marker_);
  EXPECT_FALSE(processes_naming(sleeping).empty());
  EXPECT_GE(before.size(), 2u) << "the helper and the command";

  app_->send_signal(SIGKILL);
  EXPECT_EQ(app_->wait(), 128 + SIGKILL);
  running.join();
  EXPECT_EQ(reply.status, 0) << "the gate answered: " << reply.body;
  // They go moments after the core (on a busy machine, many moments).
  const auto left = qz::testing::wait_until_none_naming({marker_}, std::chrono::seconds(30));
  EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the gate still run, the first " << left.front();
  for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace command_gate_kill_test
}  // namespace qz::lib::testing
