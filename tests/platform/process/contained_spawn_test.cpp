#include "platform/process/contained_spawn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_reaper.hpp"
#include "platform/process/contained_run.hpp"
#include "platform/process/process_identity.hpp"
#include "platform/process/session_tree.hpp"
#include "platform/process/tree_mark.hpp"
#include "platform/process/process_test_support.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::process {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

// A tree mark of this test process alone: copies of a test run side by side
// must not find, or end, each other's trees.
std::string own_mark(std::string_view name) { return std::string(name) + "-" + std::to_string(::getpid()); }

std::string exe_of(pid_t pid) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
}

// A held child must not have run its program before it is released.
TEST(ContainedSpawnTest, HeldChildRunsNothingUntilReleased) {
  qz::testing::ScopedTempDir dir;
  const auto marker = dir.path() / "ran";
  auto held = spawn_held({.argv = {"/bin/sh", "-c", "echo ran > '" + marker.string() + "'; echo done"}});
  ASSERT_THAT(held, IsOk());
  const pid_t pid = held->pid();
  EXPECT_EQ(exe_of(pid), exe_of(::getpid()));  // still the forked image
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(is_session_leader(static_cast<std::uint32_t>(pid)));
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, pid), std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10));

  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  EXPECT_EQ(qz::testing::read_until(out.get(), "done"), "done\n");
  auto status = child->wait_blocking();
  ASSERT_THAT(status, IsOk());
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_FALSE(child->id().has_value());
}

// The held child shares the application's memory until it execs: what it
// runs must not depend on the options it was made from, on where its
// HeldChild moved, or on what the application allocates and overwrites
// before it releases the child.
TEST(ContainedSpawnTest, AHeldChildExecsWhatItWasGivenWhateverTheApplicationDoesMeanwhile) {
  qz::testing::ScopedTempDir dir;
  std::optional<HeldChild> held;
  {
    ContainedSpawnOptions options{.argv = {"/bin/sh", "-c", "echo \"$0 $QZ_SPAWN_PROBE $(pwd)\"", "argument-zero"},
                                  .env = std::vector<std::string>{"QZ_SPAWN_PROBE=from-the-options"},
                                  .cwd = dir.path()};
    auto made = spawn_held(options);
    ASSERT_THAT(made, IsOk());
    held.emplace(std::move(*made));
  }
  std::vector<std::string> scribbles;
  for (int i = 0; i < 4096; ++i) scribbles.emplace_back(64 + i % 64, 'x');
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  EXPECT_EQ(qz::testing::read_until(out.get(), "\n"),
            "argument-zero from-the-options " + std::filesystem::canonical(dir.path()).string() + "\n");
  auto status = child->wait_blocking();
  ASSERT_THAT(status, IsOk());
  EXPECT_TRUE(status->success());
}

TEST(ContainedSpawnTest, ExecFailureComesBackWithTheChildsError) {
  auto held = spawn_held({.argv = {"/nonexistent/program"}});
  ASSERT_THAT(held, IsOk());
  EXPECT_THAT(std::move(*held).release(), HasError("No such file or directory (os error 2)"));
  qz::testing::ScopedTempDir dir;
  auto in_missing_dir = spawn_held({.argv = {"/bin/true"}, .cwd = dir.path() / "missing"});
  ASSERT_THAT(in_missing_dir, IsOk());
  EXPECT_THAT(std::move(*in_missing_dir).release(), HasError("No such file or directory (os error 2)"));
}

// Dropping a held child ends it before it runs, and leaves no zombie behind.
TEST(ContainedSpawnTest, DroppedHeldChildEndsUnstarted) {
  pid_t pid = 0;
  {
    auto held = spawn_held({.argv = {"/bin/sleep", "100"}});
    ASSERT_THAT(held, IsOk());
    pid = held->pid();
  }
  EXPECT_EQ(query_process_presence(static_cast<std::uint32_t>(pid)), ProcessPresence::kAbsent);
}

TEST(ContainedSpawnTest, AsyncWaitSeesTheExitAndTimesOutOnARunningChild) {
  auto held = spawn_held({.argv = {"/bin/sleep", "100"}});
  ASSERT_THAT(held, IsOk());
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  boost::asio::io_context io;
  std::optional<Result<std::optional<ExitStatus>, IoError>> first;
  std::optional<Result<ExitStatus, IoError>> second;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        first = co_await child->wait_for(std::chrono::milliseconds(20));
        EXPECT_THAT(child->kill(), IsOk());
        second = co_await child->wait();
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_THAT(*first, IsOk());
  EXPECT_FALSE(first->value().has_value());
  ASSERT_THAT(*second, IsOk());
  EXPECT_EQ((*second)->signal, SIGKILL);
  EXPECT_EQ((*second)->display(), "signal: 9 (SIGKILL)");
  EXPECT_THAT(child->kill(), HasError("the child has already been reaped"));
}

// Catches a run that collects a program which ended by itself but leaves
// what it started running on: once the leader is reaped nothing watches
// that descendant, and it outlives the application.
TEST(ContainedRunTest, WhatAnEndedProgramLeftRunningEndsBeforeTheRunAnswers) {
  qz::testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "left.pid";
  qz::testing::IoThread io;
  const ContainedRun run = qz::testing::block_on(
      io.executor(), run_contained({.argv = {"/bin/sh", "-c", "sleep 300 & echo $! > '" + pid_file.string() + "'"},
                                    .stdout_mode = StdioMode::kNull,
                                    .stderr_mode = StdioMode::kNull},
                                   std::nullopt, std::chrono::seconds(60)));
  ASSERT_EQ(run.kind, ContainedRun::Kind::kExited) << run.error;
  EXPECT_EQ(run.status.code, 0);
  const pid_t left = std::stoi(qz::testing::read_text_file(pid_file));
  EXPECT_FALSE(qz::testing::is_live(left)) << "the sleep the program left still runs";
}

// The tree of a contained child: a grandchild that ignores SIGTERM, one that
// left for a session of its own, one that ended early. Ending the session
// leaves nothing alive.
TEST(SessionTreeTest, TerminateSessionEndsEveryMemberIncludingEscapees) {
  auto held = spawn_held({.argv = {"/bin/sh", "-c",
                                   "(trap '' TERM; while :; do sleep 1; done) & "
                                   "setsid sh -c 'while :; do sleep 1; done' & "
                                   "(exit 0) & "
                                   "sleep 0.2; echo ready; wait"}});
  ASSERT_THAT(held, IsOk());
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  ASSERT_EQ(qz::testing::read_until(out.get(), "ready"), "ready\n");
  const pid_t leader = *child->id();
  auto members = session_members(leader);
  ASSERT_THAT(members, IsOk());
  EXPECT_GE(members->size(), 4u);
  EXPECT_EQ(members->front(), leader);
  EXPECT_EQ(query_session_presence(static_cast<std::uint32_t>(leader)), ProcessPresence::kPresent);

  ASSERT_THAT(terminate_session(leader), IsOk());
  for (pid_t member : *members) EXPECT_FALSE(qz::testing::is_live(member)) << member;
  EXPECT_EQ(query_session_presence(static_cast<std::uint32_t>(leader)), ProcessPresence::kAbsent);
  auto status = child->wait_blocking();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->signal, SIGKILL);
}

// A leader that ended leaving a grandchild behind: the orphan, now ours as
// the subreaper, is still found through our own children; once it is gone
// the session reads empty.
TEST(SessionTreeTest, ChildSessionMembersFindsAnOrphanLeftByAnEndedLeader) {
  auto held = spawn_held({.argv = {"/bin/sh", "-c", "sleep 30 & echo $!"}});
  ASSERT_THAT(held, IsOk());
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  const pid_t leader = *child->id();
  const std::string printed = qz::testing::read_until(out.get(), "\n");
  const pid_t orphan = std::stoi(printed);
  ASSERT_THAT(child->wait_blocking(), IsOk());

  auto members = child_session_members(leader);
  ASSERT_THAT(members, IsOk());
  EXPECT_THAT(*members, ::testing::ElementsAre(orphan));

  ASSERT_THAT(terminate_session(leader), IsOk());
  auto after = child_session_members(leader);
  ASSERT_THAT(after, IsOk());
  EXPECT_TRUE(after->empty());
}

// A marked tree whose child left for a session of its own and outlived the
// tree's root: neither the session nor a parent names the tree any more,
// only the mark it inherited, and through the mark it is found and ended.
TEST(SessionTreeTest, AMarkedTreeKeepsAReSessionedOrphanOfItsEndedRoot) {
  const std::string mark = own_mark("resessioned-orphan");
  auto held = spawn_held({.argv = {"/bin/sh", "-c", "setsid sh -c 'echo $$; exec sleep 600' &"}, .tree_mark = mark});
  ASSERT_THAT(held, IsOk());
  EXPECT_EQ(held->tree_mark(), mark);
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  ASSERT_THAT(child, IsOk());
  const pid_t leader = *child->id();
  const pid_t orphan = std::stoi(qz::testing::read_until(out.get(), "\n"));
  ASSERT_THAT(child->wait_blocking(), IsOk());
  ASSERT_EQ(::getsid(orphan), orphan);

  EXPECT_EQ(read_tree_mark(orphan), mark);
  EXPECT_EQ(read_tree_mark(::getpid()), inherited_tree_mark());
  EXPECT_THAT(*session_members(leader), ::testing::IsEmpty());
  EXPECT_THAT(*session_members(leader, mark), ::testing::ElementsAre(orphan));
  EXPECT_EQ(query_session_presence(static_cast<std::uint32_t>(leader), mark), ProcessPresence::kPresent);

  ASSERT_THAT(terminate_session(leader, mark), IsOk());
  EXPECT_FALSE(qz::testing::is_live(orphan));
  EXPECT_EQ(query_session_presence(static_cast<std::uint32_t>(leader), mark), ProcessPresence::kAbsent);
}


// Each spawned child leads a session of its own until it is reaped. Another
// tree's session is no part of a tree's listing, unless that tree carries the
// same mark, which names its processes as the listed tree's own.
TEST(SessionTreeTest, SessionsLedByOtherChildrenCountOnlyUnderTheirOwnMark) {
  const std::string mark = own_mark("listed");
  const std::string other_mark = own_mark("other");
  auto start = [](std::string tree_mark) {
    auto held = spawn_held({.argv = {"/bin/sh", "-c", "sleep 30 & echo ready; wait"}, .tree_mark = std::move(tree_mark)});
    EXPECT_THAT(held, IsOk());
    auto out = held->take_stdout();
    auto child = std::move(*held).release();
    EXPECT_THAT(child, IsOk());
    EXPECT_EQ(qz::testing::read_until(out.get(), "ready"), "ready\n");
    return std::move(*child);
  };
  auto listed = start(mark);
  auto other = start(other_mark);
  auto same_mark = start(mark);
  const pid_t leader = *listed.id();
  const pid_t other_leader = *other.id();
  const pid_t same_leader = *same_mark.id();
  EXPECT_EQ(led_sessions().at(other_leader), other_mark);

  auto members = session_members(leader, mark);
  ASSERT_THAT(members, IsOk());
  auto in_session = [&](pid_t session) {
    return static_cast<std::size_t>(std::ranges::count_if(*members, [&](pid_t pid) { return ::getsid(pid) == session; }));
  };
  EXPECT_EQ(in_session(leader), 2u);
  EXPECT_EQ(in_session(other_leader), 0u);
  EXPECT_EQ(in_session(same_leader), 2u);

  for (auto* child : {&listed, &other, &same_mark}) {
    const pid_t pid = *child->id();
    ASSERT_THAT(terminate_session(pid), IsOk());
    ASSERT_THAT(child->wait_blocking(), IsOk());
    EXPECT_FALSE(led_sessions().contains(pid));
  }
  auto unstarted = spawn_held({.argv = {"/bin/true"}});
  ASSERT_THAT(unstarted, IsOk());
  const pid_t unstarted_pid = unstarted->pid();
  EXPECT_TRUE(led_sessions().contains(unstarted_pid));
  unstarted->abandon();
  EXPECT_FALSE(led_sessions().contains(unstarted_pid));
}

}  // namespace
}  // namespace qz::process
