// One command gate run on the real executable as its helper and the real
// /bin/sh: what ends it before any process starts, and a command whose
// leftover child keeps its output open past the budget.

#include "orchestration/gates/command_gate_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/async_mutex.hpp"
#include "platform/dirs/search_path.hpp"
#include "support/block_on.hpp"
#include "support/sanitizer_build.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::orchestration {
namespace {

class CommandGateRunTest : public ::testing::Test {
 protected:
  void TearDown() override { runtime_->shutdown(); }

  Result<OrchestrationCommandGateResult, std::string> run(CommandGateRunRequest request,
                                                          std::shared_ptr<CommandGateControl> control,
                                                          CommandGateFence* fence = nullptr) {
    WorktreeLeaseSlot slot;
    return qz::testing::block_on(runtime_->executor(),
                                 run_command_gate_process(request, std::move(control), fence, slot, services_));
  }
  std::shared_ptr<CommandGateControl> control() {
    return std::make_shared<CommandGateControl>(CommandGateOwner{"r", "s", 1});
  }
  bool any_ownership_record() {
    auto store = agents::resolve_process_ownership_paths();
    if (!store.has_value()) return true;
    if (!agents::create_ownership_directories(*store).has_value()) return true;
    auto records = agents::list_ownership_records(*store);
    return !records.has_value() || !records->empty();
  }

  qz::testing::ScopedTempDir data_;
  qz::testing::ScopedEnv home_{"XDG_DATA_HOME", data_.path().string()};
  qz::testing::ScopedTempDir dir_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  CommandGateRunServices services_{QZ_QUILLARBOR_EXE, {}, {}};
};

TEST_F(CommandGateRunTest, EndsBeforeAnyProcessStarts) {
  qz::testing::write_text_file(dir_.path() / "file");
  const std::string folder = dir_.path().string();
  const std::string file = std::filesystem::canonical(dir_.path() / "file").string();
  struct Case {
    CommandGateRunRequest request;
    std::string error;
  };
  const Case cases[] = {
      {{folder, "  \t", "e", 1'000}, "Command gate command cannot be empty"},
      {{folder, "true", "e", 0}, "Command gate timeout must be greater than zero"},
      {{file, "true", "e", 1'000}, "Command gate project path is not a directory: " + file},
      {{"  ", "true", "e", 1'000}, "Project path cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto ran = run(c.request, control());
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), c.error);
  }

  // Refused by the store's fence: its text, unchanged.
  services_.check_fence = [](const CommandGateOwner&) -> Result<void, std::string> {
    return fail(std::string("Database error: run is paused"));
  };
  CommandGateFence fence{{"r", "s", 1}, std::nullopt, nullptr, std::nullopt, std::nullopt};
  auto fenced = run({folder, "touch ran", "e", 1'000}, control(), &fence);
  ASSERT_FALSE(fenced.has_value());
  EXPECT_EQ(fenced.error(), "Database error: run is paused");

  // Cancelled already: a cancelled result, nothing started.
  auto cancelled = control();
  cancelled->request_cancel();
  auto unstarted = run({folder, "touch ran", "e", 1'000}, cancelled);
  ASSERT_TRUE(unstarted.has_value()) << unstarted.error();
  EXPECT_TRUE(unstarted->cancelled);
  EXPECT_FALSE(unstarted->success);
  EXPECT_EQ(unstarted->exit_code, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ran"));
  EXPECT_FALSE(any_ownership_record());
}

TEST_F(CommandGateRunTest, ALeftoverHoldingTheOutputEndsTheGateAtItsBudget) {
  // The helper's start-up is inside the budget, and slower under a sanitizer.
  constexpr std::uint64_t kBudgetMs = 500 * qz::testing::kSanitizerTimeScale;
  const auto started = std::chrono::steady_clock::now();
  auto ran = run({dir_.path().string(), "echo before; sleep 30 & exit 0", "e-left", kBudgetMs}, control());
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // Ended at the budget, long before the leftover's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBudgetMs + 9'500));
  EXPECT_TRUE(ran->timed_out);
  EXPECT_FALSE(ran->success);
  EXPECT_EQ(ran->exit_code, std::nullopt);
  EXPECT_EQ(ran->stdout_text, "before\n");
  EXPECT_EQ(ran->execution_id, "e-left");
  // The tree was stopped and its ownership record retired.
  EXPECT_FALSE(any_ownership_record());
}

// The budget counts from the run's start, not from the wait for the helper:
// a fence check that used it all up leaves even a quick command timed out.
TEST_F(CommandGateRunTest, AHelperExitingAfterTheBudgetIsTimedOut) {
  constexpr std::uint64_t kBudgetMs = 300;
  services_.check_fence = [](const CommandGateOwner&) -> Result<void, std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(kBudgetMs + 50));
    return {};
  };
  // The settlement takes the worktree lifecycle lease again.
  services_.acquire_lease = [gate = std::make_shared<sync::AsyncMutex>()] {
    return worktree::acquire_worktree_lifecycle_lock(gate);
  };
  CommandGateFence fence{{"r", "s", 1}, std::nullopt, nullptr, std::nullopt, std::nullopt};
  auto ran = run({dir_.path().string(), "echo done; exit 0", "e-late", kBudgetMs}, control(), &fence);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_TRUE(ran->timed_out);
  EXPECT_FALSE(ran->cancelled);
  EXPECT_FALSE(ran->success);
  EXPECT_EQ(ran->exit_code, std::nullopt);
  EXPECT_FALSE(any_ownership_record());
}

// A tool folder of the user's that the inherited PATH lacks is searched too.
TEST_F(CommandGateRunTest, TheCommandRunsWithTheApplicationsSearchPath) {
  qz::testing::ScopedTempDir home;
  std::filesystem::create_directories(home.path() / ".local" / "bin");
  std::string searched;
  {
    qz::testing::ScopedEnv user_home("HOME", home.path().string());
    qz::testing::ScopedEnv path("PATH", "/usr/bin:/bin");
    searched = platform::compute_augmented_path();
    auto ran = run({dir_.path().string(), "printf '%s' \"$PATH\"", "e-path", 20'000}, control());
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_EQ(ran->exit_code, 0);
    EXPECT_EQ(ran->stdout_text, searched);
  }
  (void)platform::compute_augmented_path();
  EXPECT_NE(searched.find((home.path() / ".local" / "bin").string()), std::string::npos) << searched;
}

}  // namespace
}  // namespace qz::orchestration
