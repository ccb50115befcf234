// A command gate's process tree with the real executable as its helper and
// the real /bin/sh: nothing runs before the release, and whatever the
// command leaves behind is counted and stopped.

#include "orchestration/gates/command_gate_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/process/proc_stat.hpp"
#include "platform/process/session_tree.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration {
namespace {

// Ended: no such process, or only its zombie waiting for its new parent.
bool gone(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    auto stat = process::read_proc_stat(pid);
    if (!stat.has_value() || stat->is_zombie()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class CommandGateTreeTest : public ::testing::Test {
 protected:
  CommandGateTree started(const std::string& command) {
    auto tree = CommandGateTree::start({.executable = QZ_QUILLARBOR_EXE, .command_line = command, .cwd = dir_.path()});
    EXPECT_TRUE(tree.has_value()) << tree.error();
    return std::move(*tree);
  }
  // The exit code, and standard output read to its end.
  std::pair<int, std::string> run(const std::string& command) {
    auto tree = started(command);
    fs::UniqueFd out = tree.take_stdout();
    EXPECT_TRUE(tree.exec().has_value());
    EXPECT_TRUE(tree.release().has_value());
    auto end = tree.wait_exit(std::chrono::seconds(20));
    EXPECT_TRUE(end.has_value() && end->has_value());
    auto stopped = tree.terminate();
    EXPECT_TRUE(stopped.has_value()) << stopped.error();
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = ::read(out.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    return {end.value().value().exit_code.value_or(-1), text};
  }
  qz::testing::ScopedTempDir dir_;
};

TEST_F(CommandGateTreeTest, NothingRunsBeforeTheRelease) {
  auto tree = started("touch ran");
  ASSERT_TRUE(tree.exec().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ran"));
  ASSERT_TRUE(tree.release().has_value());
  auto end = tree.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(end.has_value()) << end.error();
  ASSERT_TRUE(end->has_value());
  EXPECT_EQ((*end)->exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "ran"));
  auto stopped = tree.terminate();
  EXPECT_TRUE(stopped.has_value()) << stopped.error();
}

TEST_F(CommandGateTreeTest, TheShellSeesOnlyItsStreamsAndReportsItsEnd) {
  EXPECT_EQ(run("ls /proc/$$/fd"), std::make_pair(0, std::string("0\n1\n2\n")));
  EXPECT_EQ(run("kill -9 $$").first, 137);
  EXPECT_EQ(run("exit 3").first, 3);
}

TEST_F(CommandGateTreeTest, WhatTheCommandLeftBehindIsCountedAndKilled) {
  auto tree = started("sleep 100 & setsid sh -c 'sleep 100' & sleep 0.2; exit 0");
  ASSERT_TRUE(tree.exec().has_value());
  ASSERT_TRUE(tree.release().has_value());
  auto end = tree.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(end.has_value() && end->has_value());
  EXPECT_EQ((*end)->exit_code, 0);
  // The helper, the first sleep and the escaped one (with its shell, unless
  // the shell ran it in its own place).
  EXPECT_GE(tree.count_members().value(), 3u);
  const auto members = process::session_members(tree.helper_pid()).value();
  auto stopped = tree.terminate();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(tree.count_members().value(), 0u);
  for (const pid_t pid : members) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(gone(pid));
  }
}

TEST_F(CommandGateTreeTest, ADroppedTreeEndsItsHelperUnstarted) {
  pid_t pid = 0;
  {
    auto tree = started("touch ran");
    pid = tree.helper_pid();
    ASSERT_TRUE(tree.exec().has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ran"));
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace qz::orchestration
