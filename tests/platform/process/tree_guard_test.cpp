// Contained trees whose application is SIGKILLed: a child copy of this test
// program starts them (real shells starting real sleeps behind their
// backs), the test kills that copy and looks a second later at what of the
// trees still runs.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/read_file.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/proc_stat.hpp"
#include "process_test_support.hpp"

extern char** environ;

namespace qz::process {
namespace {

constexpr const char* kTagVariable = "QZ_TREE_GUARD_TEST_TAG";

// One tree the killed application started, and the sleep it leaves behind.
struct KilledTreeCase {
  const char* name;
  const char* script;  // "{}" stands for the sleep's argument
  bool marked;
  bool ends_with_application;
};
constexpr KilledTreeCase kCases[] = {
    {"a background grandchild in the leader's group", "sleep {} & wait", false, true},
    {"a grandchild in a session of its own", "setsid sleep {} & wait", true, true},
    {"a tree that is not the application's to end", "sleep {} & wait", false, false},
};

// A sleep argument no other process on the machine has: this test's pid and the case.
std::string sleep_argument(const std::string& tag, std::size_t index) { return tag + std::to_string(index); }

std::string with_argument(std::string script, const std::string& argument) {
  script.replace(script.find("{}"), 2, argument);
  return script;
}

// The live sleeps with this argument.
std::vector<pid_t> sleeps_of(const std::string& argument) {
  std::vector<pid_t> found;
  auto pids = list_process_ids();
  if (!pids.has_value()) return found;
  const std::string wanted = std::string("sleep") + '\0' + argument + '\0';
  for (const pid_t pid : *pids) {
    auto line = qz::fs::read_file("/proc/" + std::to_string(pid) + "/cmdline", {.max_bytes = 4096});
    if (line.has_value() && *line == wanted && qz::testing::is_live(pid)) found.push_back(pid);
  }
  return found;
}

// The application's part, run in the child copy only: it starts every case's
// tree and then waits to be killed.
TEST(TreeGuardTest, DISABLED_ApplicationThatIsKilled) {
  const char* tag = std::getenv(kTagVariable);
  if (tag == nullptr) GTEST_SKIP() << "run by ATreeEndsWithItsKilledApplication";
  std::vector<ChildProcess> children;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    auto held = spawn_held({.argv = {"/bin/sh", "-c", with_argument(c.script, sleep_argument(tag, i))},
                            .stdout_mode = StdioMode::kNull,
                            .stderr_mode = StdioMode::kNull,
                            .tree_mark = c.marked ? std::string("tree-guard-test-") + tag : std::string(),
                            .tree_ends_with_application = c.ends_with_application});
    ASSERT_TRUE(held.has_value()) << held.error().display();
    auto child = std::move(*held).release();
    ASSERT_TRUE(child.has_value()) << child.error().display();
    children.push_back(std::move(*child));
  }
  const char started[] = "started\n";
  ASSERT_EQ(::write(STDOUT_FILENO, started, sizeof started - 1), static_cast<ssize_t>(sizeof started - 1));
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(TreeGuardTest, ATreeEndsWithItsKilledApplication) {
  const std::string tag = "31." + std::to_string(::getpid());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.push_back(std::string(kTagVariable) + "=" + tag);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=TreeGuardTest.DISABLED_ApplicationThatIsKilled";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t application = 0;
  ASSERT_EQ(::posix_spawn(&application, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  const std::string said = qz::testing::read_until(out[0], "started\n");
  ::close(out[0]);
  ASSERT_NE(said.find("started\n"), std::string::npos) << said;
  // Every tree's sleep runs before the kill.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sleeps_of(sleep_argument(tag, i)).empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(sleeps_of(sleep_argument(tag, i)).empty()) << kCases[i].name;
  }

  ASSERT_EQ(::kill(application, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(application, &status, 0), application);
  // The trees that end with the application go moments after it (on a busy
  // machine, many moments); the others are looked at once they have.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    if (!kCases[i].ends_with_application) continue;
    while (!sleeps_of(sleep_argument(tag, i)).empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const auto left = sleeps_of(sleep_argument(tag, i));
    EXPECT_EQ(left.empty(), kCases[i].ends_with_application);
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace qz::process
