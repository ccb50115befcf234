#include "platform/process/child_reaper.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/captured_run.hpp"
#include "platform/process/proc_stat.hpp"

namespace qz::process {
namespace {

// Whether `pid` is a child of ours not yet reaped (running or a zombie);
// WNOWAIT leaves it as it is.
bool is_unreaped_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// The context switches of the reaper thread so far; -1 when it is not found.
long long reaper_thread_switches() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != kReaperThreadName) continue;
    std::ifstream status(task.path() / "status");
    long long total = 0;
    for (std::string line; std::getline(status, line);) {
      for (std::string_view field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.starts_with(field)) total += std::stoll(line.substr(field.size()));
      }
    }
    return total;
  }
  return -1;
}

// Until the reaper thread has not woken for a whole second: whatever an
// earlier case left has been reaped and the reaper sleeps (on a busy
// machine that takes longer than on a quiet one).
void await_reaper_asleep() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto seen = reaper_thread_switches();
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quiet_since < std::chrono::seconds(1)) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the reaper thread never fell asleep";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto now_seen = reaper_thread_switches();
    if (now_seen != seen) {
      seen = now_seen;
      quiet_since = std::chrono::steady_clock::now();
    }
  }
}

void await_zombie(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    auto stat = read_proc_stat(pid);
    if (stat.has_value() && stat->is_zombie()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << pid << " never became a zombie";
}

pid_t fork_exiting_child(ReaperHold& hold, std::optional<WaitedChild>& waited) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(3);
  waited.emplace(hold.adopt(pid));
  return pid;
}

// A registered child is left for its own waiter however long it stays a zombie.
TEST(ChildReaperTest, RegisteredZombieIsLeftForItsWaiter) {
  std::optional<WaitedChild> waited;
  pid_t pid = 0;
  {
    auto hold = hold_reaper();
    pid = fork_exiting_child(hold, waited);
  }
  await_zombie(pid);
  reap_unowned_zombies();
  reap_unowned_zombies();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// An orphaned zombie nobody waits for is reaped once it has outlasted a pass.
TEST(ChildReaperTest, UnregisteredZombieIsReapedAfterAWholePass) {
  start_child_reaper();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  await_zombie(pid);
  reap_unowned_zombies();
  reap_unowned_zombies();
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The reaper sleeps until a child ends: with nothing ending it never wakes.
TEST(ChildReaperTest, AnIdleReaperNeverWakes) {
  start_child_reaper();
  await_reaper_asleep();
  const auto before = reaper_thread_switches();
  ASSERT_GE(before, 0) << "no thread named " << kReaperThreadName;
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(reaper_thread_switches(), before);
}

// A child started without a hold, while the reaper sleeps for want of any
// child, is reaped by the reaper thread on its own once it ends: the note of
// its start wakes the reaper, no timer does.
TEST(ChildReaperTest, ANotedChildStartedWhileChildlessIsReaped) {
  start_child_reaper();
  // The reaper sleeps on "no child".
  await_reaper_asleep();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::usleep(100'000);
    ::_exit(0);
  }
  note_child_started();
  bool reaped = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reaped && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    siginfo_t info{};
    errno = 0;
    reaped = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
  }
  EXPECT_TRUE(reaped) << pid << " was left unreaped";
  if (!reaped) ::waitpid(pid, nullptr, 0);
}

// An orphan adopted from one of our trees is reaped by the reaper thread on
// its own once it ends, with no pass driven from here.
TEST(ChildReaperTest, AnAdoptedOrphanIsReapedWhenItEnds) {
  start_child_reaper();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::optional<WaitedChild> waited;
  pid_t parent = 0;
  {
    auto hold = hold_reaper();
    parent = ::fork();
    if (parent == 0) {
      const pid_t orphan = ::fork();
      if (orphan == 0) {
        const timespec pause{0, 200'000'000};
        ::nanosleep(&pause, nullptr);
        ::_exit(0);
      }
      (void)::write(pipe_ends[1], &orphan, sizeof orphan);
      ::_exit(0);
    }
    waited.emplace(hold.adopt(parent));
  }
  ::close(pipe_ends[1]);
  pid_t orphan = 0;
  ASSERT_EQ(::read(pipe_ends[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  ::close(pipe_ends[0]);
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  waited.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (is_unreaped_child(orphan) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(is_unreaped_child(orphan)) << "orphan " << orphan << " was never reaped";
}

// Captured runs wait for their own children while the reaper reaps the
// orphans they leave behind: every run still gets its own exit status.
TEST(ChildReaperTest, CapturedRunsKeepTheirExitStatusWhileOrphansAreReaped) {
  start_child_reaper();
  std::vector<std::thread> runners;
  std::vector<int> codes(8, -1);
  for (int runner = 0; runner < 8; ++runner) {
    runners.emplace_back([runner, &codes] {
      for (int round = 0; round < 5; ++round) {
        const int wanted = runner * 10 + round;
        // The background sleep outlives the shell: an orphan for the reaper.
        const ContainedSpawnOptions options{.argv = {"/bin/sh", "-c", "(sleep 0.05) & exit " + std::to_string(wanted)}};
        const auto run = run_contained_capture(options, std::chrono::seconds(20));
        if (run.kind != CapturedRun::Kind::kExited || run.status.code != wanted) return;
        codes[static_cast<std::size_t>(runner)] = wanted;
      }
    });
  }
  for (auto& runner : runners) runner.join();
  for (int runner = 0; runner < 8; ++runner) {
    SCOPED_TRACE(runner);
    EXPECT_EQ(codes[static_cast<std::size_t>(runner)], runner * 10 + 4);
  }
}

}  // namespace
}  // namespace qz::process
