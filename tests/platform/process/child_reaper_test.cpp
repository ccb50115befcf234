#include "platform/process/child_reaper.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/process/proc_stat.hpp"

namespace qz::process {
namespace {

void await_zombie(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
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

}  // namespace
}  // namespace qz::process
