// The agent CLI probes of a running core, with a stand-in `claude` first on
// PATH: a version read still running when the core is SIGKILLed, a sign-in
// probe that is registered while it runs and killed with the core, and
// probes that answer while a child of theirs runs on. Nothing of any probe
// may run once the core has gone, or once the probe has answered, and no
// ownership record or claim file of a probe that answered is left; claim
// files an earlier core left go at the next start.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/json/parse.hpp"
#include "fakes/fake_cli_script.hpp"
#include "fakes/fake_npm_registry.hpp"
#include "lib/app_process.hpp"
#include "platform/fs/unique_fd.hpp"
#include "support/live_processes.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {
namespace agent_probe_kill_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using qz::testing::processes_naming;
using qz::testing::wait_until_none_naming;

// Only a hang reaches these.
constexpr auto kHang = std::chrono::seconds(60);

class AgentProbeKillTest : public ::testing::Test {
 protected:
  AgentProbeKillTest() {
    fs::create_directories(project_);
    fs::create_directories(bin_);
    sandbox_.set_env("PATH", bin_.string() + ":/usr/local/bin:/usr/bin:/bin");
    // The latest release stays unknown, so the help probe runs too.
    sandbox_.set_env("QUILLARBOR_NPM_REGISTRY", registry_.url());
  }
  ~AgentProbeKillTest() override { kill_what_is_left(); }

  void kill_what_is_left() {
    for (const pid_t pid : qz::testing::processes_naming_any({claude_, marker_})) ::kill(pid, SIGKILL);
  }

  // The stand-in: `version`, `help` and `auth` are the shell commands that
  // answer `--version`, `--help` and `auth status --json`.
  void write_claude(const std::string& version, const std::string& help, const std::string& auth) {
    qz::testing::write_script(claude_, "case \"$1\" in\n  --version) " + version + ";;\n  --help) " + help +
                                           ";;\n  auth) " + auth + ";;\n  *) exit 1;;\nesac\n");
  }

  void start_core() {
    app_ = std::make_unique<AppProcess>(sandbox_, std::vector<std::string>{});
    auto bridge = app_->wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    bridge_ = *bridge;
  }

  // Waits until the stand-in's `sleep` runs (its marker as its argument).
  void wait_for_the_sleep() {
    const std::string sleeping = std::string("sleep") + '\0' + marker_;
    const auto give_up = std::chrono::steady_clock::now() + kHang;
    while (processes_naming(sleeping).empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(processes_naming(sleeping).empty()) << "the probe never started its sleep";
  }

  void kill_core() {
    app_->send_signal(SIGKILL);
    EXPECT_EQ(app_->wait(), 128 + SIGKILL);
  }

  // Nothing of the stand-in runs: no shell running its script, no sleep of
  // its. What is left is killed then (it may hold the core's connections).
  void expect_nothing_of_the_probes_runs() {
    const auto left = wait_until_none_naming({claude_, marker_}, kHang);
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the probes still run, the first " << left.front();
    kill_what_is_left();
  }

  // The ownership records of the given kind in the data folder.
  [[nodiscard]] std::vector<std::string> records_of_kind(const std::string& kind) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sandbox_.data_dir() / "process-ownership" / "v1", error)) {
      if (entry.path().extension() != ".json") continue;
      const std::string text = qz::testing::read_text_file(entry.path());
      auto record = json::parse(text);
      if (!record.has_value() || record->find("kind") == nullptr) continue;
      if (*record->find("kind") == json::Value(kind)) found.push_back(text);
    }
    return found;
  }

  [[nodiscard]] fs::path claims_dir() const { return sandbox_.data_dir() / "process-ownership" / "claims"; }

  // The names in the ownership store's claims folder.
  [[nodiscard]] std::vector<std::string> claim_files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(claims_dir(), error)) names.push_back(entry.path().filename());
    return names;
  }

  qz::testing::FakeRegistry registry_{404, "{}"};
  AppSandbox sandbox_;
  const fs::path project_ = sandbox_.root() / "project";
  const fs::path bin_ = sandbox_.root() / "bin";
  const std::string claude_ = (bin_ / "claude").string();
  // A sleep no other process on the machine runs: this test's pid in its length.
  const std::string marker_ = "900.0" + std::to_string(::getpid());
  const std::string help_ = "echo 'usage: --input-format stream-json --output-format stream-json'";
  std::unique_ptr<AppProcess> app_;
  AppProcess::Bridge bridge_;
};

// The version read of a session start, still waiting for a `--version` that
// sleeps when the core is killed, goes with the core: its shell and its sleep.
TEST_F(AgentProbeKillTest, AVersionReadRunningWhenTheCoreIsKilledEndsWithIt) {
  write_claude("sleep " + marker_ + "; echo '2.1.300 (Claude Code)'", help_, "echo '{\"loggedIn\":true}'");
  start_core();
  qz::testing::HttpReply reply;
  std::thread creating([&] {
    reply = AppProcess::invoke(bridge_, "create_session",
                               R"({"projectPath":")" + project_.string() +
                                   R"(","agentId":"claude_code","isolation":"shared"})",
                               120);
  });
  wait_for_the_sleep();
  kill_core();
  expect_nothing_of_the_probes_runs();
  creating.join();
  EXPECT_EQ(reply.status, 0) << "the start answered: " << reply.body;
}

// The sign-in probe is in the ownership records while it runs, and it goes
// with a killed core too.
TEST_F(AgentProbeKillTest, ARunningSignInProbeIsRegisteredAndEndsWithAKilledCore) {
  write_claude("echo '2.1.300 (Claude Code)'", help_, "sleep " + marker_ + "; echo '{\"loggedIn\":true}'");
  start_core();
  qz::testing::HttpReply reply;
  std::thread checking([&] { reply = AppProcess::invoke(bridge_, "check_claude_status", "{}", 120); });
  wait_for_the_sleep();
  const auto records = records_of_kind("claude_auth_probe");
  EXPECT_EQ(records.size(), 1u) << "the running sign-in probe is not registered";
  kill_core();
  expect_nothing_of_the_probes_runs();
  checking.join();
  EXPECT_EQ(reply.status, 0) << "the check answered: " << reply.body;
}

// Every probe of the status check (version, help, sign-in) answers at once
// but leaves a sleep of its own behind in its group: once the check has
// answered, none of them runs, and no probe's record is left.
TEST_F(AgentProbeKillTest, AProbeThatAnsweredLeavesNoChildBehind) {
  const std::string leave_a_child = "sleep " + marker_ + " </dev/null >/dev/null 2>&1 & ";
  write_claude(leave_a_child + "echo '2.1.300 (Claude Code)'", leave_a_child + help_,
               leave_a_child + "echo '{\"loggedIn\":true}'");
  start_core();
  auto status = AppProcess::invoke(bridge_, "check_claude_status", "{}", 120);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_THAT(status.body, HasSubstr(R"("parsed_version":"2.1.300")"));
  EXPECT_THAT(status.body, HasSubstr(R"("authenticated":true)"));
  expect_nothing_of_the_probes_runs();
  EXPECT_THAT(records_of_kind("claude_handshake_probe"), ::testing::IsEmpty());
  EXPECT_THAT(records_of_kind("claude_auth_probe"), ::testing::IsEmpty());
  EXPECT_THAT(claim_files(), ::testing::IsEmpty());
}

// Claim files that earlier cores left without their records are gone once
// the next core is up; one that another process holds stays.
TEST_F(AgentProbeKillTest, AStartRemovesTheClaimFilesEarlierCoresLeft) {
  fs::create_directories(claims_dir());
  for (int i = 0; i < 3; ++i) qz::testing::write_text_file(claims_dir() / (ids::new_uuid_v4() + ".lock"), "");
  const fs::path held = claims_dir() / (ids::new_uuid_v4() + ".lock");
  const qz::fs::UniqueFd holder(::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &range), 0);
  start_core();
  EXPECT_THAT(claim_files(), ::testing::ElementsAre(held.filename().string()));
}

}  // namespace agent_probe_kill_test
}  // namespace qz::lib::testing
