/*
 * Checks how changes outside the index become queued jobs, and how a scope's task is stopped. File
 * changes and moved git heads are passed to their trigger functions directly, and the manager's
 * job queue is read back with no task running to drain it. The last test does start a task, blocks
 * it inside a fake watcher start and measures how long stopping takes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "project_context/refresh_triggers.hpp"
#include "project_context/scope_activation.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;

// Each call builds a separate manager with its own queue, so jobs from one check can't appear in
// another.
std::shared_ptr<ContextManager> enabled_manager(bool enabled = true) {
  settings::ProjectContextConfig config;
  config.enabled = enabled;
  ContextManagerOptions options;
  options.config_override = config;
  return std::make_shared<ContextManager>(options);
}

TEST(RefreshTriggersTest, FileChangesKeepOnlySafeIncludedPaths) {
  auto manager = enabled_manager();
  // Eight entries shrink to two. The parent path, the absolute path and those under .git,
  // node_modules and build are dropped, the repeated src/b.rs is merged, and the rest come out
  // sorted in a single job.
  EXPECT_TRUE(enqueue_file_changes(*manager, "w", 3,
                                   {"src/b.rs", "../escape", "/etc/passwd", ".git/index", "node_modules/x.js",
                                    "src/a.rs", "src/b.rs", "build/"}));
  const auto jobs = manager->jobs.snapshot();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].reason, TriggerReason::kFileChange);
  EXPECT_THAT(jobs[0].paths, ::testing::ElementsAre("src/a.rs", "src/b.rs"));
  // When filtering leaves no path, nothing is queued and the result is false. A manager that is
  // switched off refuses even a good path.
  EXPECT_FALSE(enqueue_file_changes(*manager, "w", 1, {".git/HEAD"}));
  EXPECT_FALSE(enqueue_file_changes(*enabled_manager(false), "w", 1, {"src/a.rs"}));
}

TEST(RefreshTriggersTest, AMovedHeadAsksForAGitHeadJobButTheFirstLookDoesNot) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  auto manager = enabled_manager();
  ContextScope scope;
  scope.workspace_key = "w";
  scope.workspace_path = repo.path().string();
  // The caller keeps the last seen signature between polls. It starts empty, so the first poll
  // only fills it and the second finds it unchanged.
  std::optional<std::string> signature;
  EXPECT_FALSE(poll_git_head(*manager, scope, signature));
  EXPECT_FALSE(poll_git_head(*manager, scope, signature));
  repo.commit_file("a.txt", "b\n", "second");
  EXPECT_TRUE(poll_git_head(*manager, scope, signature));
  ASSERT_EQ(manager->jobs.snapshot().size(), 1u);
  EXPECT_EQ(manager->jobs.snapshot()[0].reason, TriggerReason::kGitHead);
  // Detaching keeps the commit but changes what HEAD refers to, so the signature must cover more
  // than the commit id.
  repo.git("checkout -q --detach");
  EXPECT_TRUE(poll_git_head(*manager, scope, signature));  // detached at the same commit
}

// A scope task stuck in blocking work is let go after 250 ms.
TEST(RefreshTriggersTest, StoppingABusyScopeTaskReturnsWithinItsDeadline) {
  auto runtime = rt::Runtime::start(2);
  qz::testing::ScopedTempDir dir;
  settings::ProjectContextConfig config;
  config.enabled = true;
  ContextManagerOptions options;
  options.config_override = config;
  options.store_root = dir.path() / "stores";
  // A watcher start that hangs until the test lets it go.
  struct Hanging {
    // Guards the three flags below, which the test and the watcher callback share across threads.
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false;
    bool released = false;
    bool ended = false;
  };
  // Shared with the callback, which can still be running after the task has been let go.
  auto hanging = std::make_shared<Hanging>();
  options.start_watcher = [hanging](const std::filesystem::path&, watch::ExcludedDirectory, watch::TreeEventHandler)
      -> Result<std::unique_ptr<watch::TreeWatcher>, std::string> {
    std::unique_lock lock(hanging->mutex);
    hanging->began = true;
    hanging->changed.notify_all();
    // The limit of 60 s keeps a failed test from blocking the callback forever. It is far above
    // the 2 s allowed for the stop, so it can't end the work early and hide a slow stop.
    hanging->changed.wait_for(lock, 60s, [&] { return hanging->released; });
    hanging->ended = true;
    hanging->changed.notify_all();
    return fail(std::string("late"));
  };
  auto manager = std::make_shared<ContextManager>(options);
  ContextScope scope;
  scope.project_key = "0b";
  scope.workspace_key = "w";
  scope.workspace_path = dir.path().string();
  manager->acquire_registry_entry(scope);
  ASSERT_TRUE(activate_scope_engine(manager, scope, runtime->executor()));
  {
    // Stopping before the callback has begun would not meet any blocking work, and the timing
    // would prove nothing.
    std::unique_lock lock(hanging->mutex);
    ASSERT_TRUE(hanging->changed.wait_for(lock, 30s, [&] { return hanging->began; }));
  }
  const auto started = std::chrono::steady_clock::now();
  testing::block_on(runtime->executor(), stop_scope_task(*manager, scope.registry_key()));
  // Let go at the deadline, not when the work ends (it would never end here).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  testing::block_on(runtime->executor(), stop_scope_task(*manager, scope.registry_key()));  // nothing left to stop
  // The hanging start ends before the runtime goes.
  std::unique_lock lock(hanging->mutex);
  // Set under the mutex, so the callback can't miss it between its check and its wait. The wait
  // below gives the mutex back, which lets the callback finish.
  hanging->released = true;
  hanging->changed.notify_all();
  EXPECT_TRUE(hanging->changed.wait_for(lock, 30s, [&] { return hanging->ended; }));
}

}  // namespace
}  // namespace qz::project_context
