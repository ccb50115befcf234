#include "worktree/lock/worktree_lifecycle_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/runtime/blocking_pool.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another process holding the lock file: `flock` with a shell that says
// "held" once it has the lock and lets go when its standard input ends.
class LockHoldingProcess {
 public:
  explicit LockHoldingProcess(const fs::path& lock_file) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl("/usr/bin/flock", "flock", "-x", lock_file.c_str(), "/bin/sh", "-c", "echo held; read line", nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    char buffer[8] = {};
    const auto got = ::read(from_child[0], buffer, sizeof buffer);
    ::close(from_child[0]);
    if (got < 4) throw std::runtime_error("the holder never took the lock");
  }
  ~LockHoldingProcess() { release(); }
  void release() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

class WorktreeLifecycleGuardTest : public testing::ManagedRepoTest {
 protected:
  [[nodiscard]] fs::path lock_file() const { return home_.path() / "worktree-lifecycle.lock"; }
  boost::asio::io_context io_;
  std::shared_ptr<sync::AsyncMutex> gate_ = std::make_shared<sync::AsyncMutex>();
};

// A second process holding the lock file delays creation until it lets go.
TEST_F(WorktreeLifecycleGuardTest, AnotherProcessHoldingTheLockDelaysCreation) {
  std::optional<Result<git::WorktreeListEntry, git::GitOpError>> created;
  {
    LockHoldingProcess holder(lock_file());
    boost::asio::co_spawn(
        io_,
        [](std::shared_ptr<sync::AsyncMutex> gate, fs::path project,
           std::optional<Result<git::WorktreeListEntry, git::GitOpError>>* out) -> boost::asio::awaitable<void> {
          auto guard = co_await acquire_worktree_lifecycle_lock(std::move(gate));
          if (!guard) throw std::runtime_error(guard.error());
          auto create = [project] { return create_isolated_worktree(project, "locked-out", std::nullopt); };
          auto made = co_await rt::run_blocking(std::move(create));
          out->emplace(std::move(*made));
        }(gate_, project(), &created),
        boost::asio::detached);
    io_.run_for(300ms);
    EXPECT_FALSE(created.has_value());
    EXPECT_FALSE(fs::exists(session_worktree_path(root(), project(), "locked-out")));
    holder.release();
  }
  io_.restart();
  io_.run_for(20s);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(created->has_value());
  struct stat info {};
  ASSERT_EQ(::stat(home_.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);  // the lock folder is private
}

// In one process the second holder waits on the gate, and runs once the first lets go.
TEST_F(WorktreeLifecycleGuardTest, TheGateServesOneHolderAtATime) {
  std::vector<std::string> order;
  auto holder = [](std::shared_ptr<sync::AsyncMutex> gate, std::string name, std::vector<std::string>* order,
                   boost::asio::io_context* io) -> boost::asio::awaitable<void> {
    auto guard = co_await acquire_worktree_lifecycle_lock(std::move(gate));
    order->push_back(name + " in");
    boost::asio::steady_timer pause(*io, 20ms);
    co_await pause.async_wait(boost::asio::use_awaitable);
    order->push_back(name + " out");
  };
  boost::asio::co_spawn(io_, holder(gate_, "first", &order, &io_), boost::asio::detached);
  boost::asio::co_spawn(io_, holder(gate_, "second", &order, &io_), boost::asio::detached);
  io_.run_for(10s);
  EXPECT_THAT(order, ::testing::ElementsAre("first in", "first out", "second in", "second out"));
  EXPECT_FALSE(gate_->is_locked());
}

// Failures are reported with their prefixes and leave the gate free.
TEST_F(WorktreeLifecycleGuardTest, FailuresReleaseTheGate) {
  fs::create_directories(lock_file());
  std::vector<std::string> errors;
  auto attempt = [](std::shared_ptr<sync::AsyncMutex> gate, LifecycleLockOpener opener,
                    std::vector<std::string>* errors) -> boost::asio::awaitable<void> {
    auto guard = co_await acquire_worktree_lifecycle_lock(std::move(gate), std::move(opener));
    errors->push_back(guard ? std::string("held") : guard.error());
  };
  LifecycleLockOpener panicking = []() -> Result<::qz::fs::UniqueFd, std::string> { throw std::runtime_error("boom"); };
  boost::asio::co_spawn(io_, attempt(gate_, default_lifecycle_lock_opener(), &errors), boost::asio::detached);
  boost::asio::co_spawn(io_, attempt(gate_, panicking, &errors), boost::asio::detached);
  io_.run_for(10s);
  // The gate is let go inside the failed task, before its answer reaches the
  // caller, so the second attempt may answer first.
  EXPECT_THAT(errors, ::testing::UnorderedElementsAre(
                          "Could not lock worktree lifecycle: worktree lifecycle lock is not a regular file",
                          "Worktree lifecycle lock task failed: task panicked"));
  EXPECT_FALSE(gate_->is_locked());
  EXPECT_TRUE(fs::is_directory(lock_file()));  // nothing repaired
}

// Whether a process of its own could take the lock at `lock_file` now.
bool another_process_can_lock(const fs::path& lock_file) {
  const std::string command = "/usr/bin/flock -n '" + lock_file.string() + "' /bin/true";
  return std::system(command.c_str()) == 0;
}

// Takes the lock through the process's gate form, as a dispatch does.
std::optional<WorktreeLifecycleGuard> hold_lock(boost::asio::io_context& io, std::shared_ptr<sync::AsyncMutex> gate) {
  std::optional<WorktreeLifecycleGuard> held;
  boost::asio::co_spawn(
      io,
      [](std::shared_ptr<sync::AsyncMutex> gate,
         std::optional<WorktreeLifecycleGuard>* held) -> boost::asio::awaitable<void> {
        auto guard = co_await acquire_worktree_lifecycle_lock(std::move(gate));
        if (!guard) throw std::runtime_error(guard.error());
        held->emplace(std::move(*guard));
      }(std::move(gate), &held),
      boost::asio::detached);
  io.restart();
  io.run_for(20s);
  return held;
}

// The descriptor a holder leaves behind for the next one holds no lock in
// between: other processes get the file as soon as each holder lets go, and
// a holder coming back waits for another process like a first one.
TEST_F(WorktreeLifecycleGuardTest, TheKeptDescriptorLocksOnlyWhileHeld) {
  for (int round = 0; round < 2; ++round) {
    auto held = hold_lock(io_, gate_);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(another_process_can_lock(lock_file())) << round;
    held.reset();
    EXPECT_TRUE(another_process_can_lock(lock_file())) << round;
  }
  std::optional<WorktreeLifecycleGuard> later;
  {
    LockHoldingProcess holder(lock_file());
    boost::asio::co_spawn(
        io_,
        [](std::shared_ptr<sync::AsyncMutex> gate,
           std::optional<WorktreeLifecycleGuard>* later) -> boost::asio::awaitable<void> {
          auto guard = co_await acquire_worktree_lifecycle_lock(std::move(gate));
          if (guard) later->emplace(std::move(*guard));
        }(gate_, &later),
        boost::asio::detached);
    io_.restart();
    io_.run_for(300ms);
    EXPECT_FALSE(later.has_value());
    holder.release();
  }
  io_.restart();
  io_.run_for(20s);
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(another_process_can_lock(lock_file()));
}

// A lock file removed or replaced behind the process's back is opened afresh:
// locking the kept descriptor of the old file would shut out nobody.
TEST_F(WorktreeLifecycleGuardTest, AReplacedLockFileIsOpenedAfresh) {
  ASSERT_TRUE(hold_lock(io_, gate_).has_value());  // leaves the descriptor behind
  for (const bool renamed_over : {false, true}) {
    SCOPED_TRACE(renamed_over ? "renamed over" : "removed");
    if (renamed_over) {
      const fs::path replacement = home_.path() / "replacement";
      std::ofstream(replacement).put('\n');
      fs::rename(replacement, lock_file());
    } else {
      fs::remove(lock_file());
    }
    auto held = hold_lock(io_, gate_);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(another_process_can_lock(lock_file()));
  }
}

}  // namespace
}  // namespace qz::worktree
