#include "worktree/removal/removal_entry_points.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "git/guards/worktree_lifecycle_lock.hpp"

#include "support/text_file.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

class RemovalEntryPointsTest : public testing::RemovalRepoTest {};

TEST_F(RemovalEntryPointsTest, EachEntryPointRemovesACleanCheckoutAndSkipsAMissingOne) {
  const auto confirmed = add_worktree("confirmed");
  const auto automatic = add_worktree("automatic");
  const auto session = add_worktree("session");
  const auto locked = add_worktree("locked");
  EXPECT_EQ(remove_worktree_user_confirmed(project(), confirmed, "confirmed"), WorktreeSweepOutcome::kRemoved);
  EXPECT_EQ(remove_worktree_automatic(project(), automatic, std::nullopt), WorktreeSweepOutcome::kRemoved);
  EXPECT_EQ(remove_session_worktree_serialized(project(), session), WorktreeSweepOutcome::kRemoved);
  EXPECT_EQ(sweep_session_checkout_locked(project(), locked), WorktreeSweepOutcome::kRemoved);
  for (const auto& gone : {confirmed, automatic, session, locked}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_FALSE(registered(gone)) << gone;
  }
  EXPECT_EQ(remove_worktree_user_confirmed(project(), confirmed, std::nullopt), WorktreeSweepOutcome::kSkipped);
  EXPECT_EQ(remove_worktree_automatic(project(), automatic, std::nullopt), WorktreeSweepOutcome::kSkipped);
}

TEST_F(RemovalEntryPointsTest, SessionSweepRemovesAnUnmergedButCleanCheckoutAndKeepsItsBranch) {
  const auto checkout = add_worktree("feature");
  qz::testing::write_text_file(checkout / "feature.txt", "work\n");
  git_in(checkout, "add feature.txt");
  git_in(checkout, "commit -q -m feature");
  EXPECT_EQ(remove_worktree_automatic(project(), checkout, std::nullopt), WorktreeSweepOutcome::kKeptUnmerged);
  EXPECT_EQ(remove_session_worktree_serialized(project(), checkout), WorktreeSweepOutcome::kRemoved);
  EXPECT_TRUE(git::git_stdout_trimmed(project(), {"rev-parse", "--verify", "refs/heads/feature"}).has_value());
}

TEST_F(RemovalEntryPointsTest, LockedSweepWaitsForAnotherHolderOfTheLifecycleLock) {
  const auto checkout = add_worktree("team");
  std::optional<git::WorktreeLifecycleLock> held;
  {
    auto lock = git::lock_worktree_lifecycle(project());
    ASSERT_TRUE(lock.has_value()) << lock.error();
    held.emplace(std::move(*lock));
  }
  auto sweep = std::async(std::launch::async, [&] { return sweep_session_checkout_locked(project(), checkout); });
  EXPECT_EQ(sweep.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(checkout));
  held.reset();
  EXPECT_EQ(sweep.get(), WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(checkout));
}

TEST_F(RemovalEntryPointsTest, WithoutTheLifecycleLockNothingIsRemoved) {
  const auto checkout = add_worktree("waiting");
  // A folder where the lock file belongs: the lock can never be taken.
  fs::create_directories(home_.path() / "worktree-lifecycle.lock");
  EXPECT_EQ(remove_worktree_user_confirmed(project(), checkout, std::nullopt), WorktreeSweepOutcome::kKeptDebris);
  EXPECT_EQ(sweep_session_checkout_locked(project(), checkout), WorktreeSweepOutcome::kKeptDebris);
  EXPECT_TRUE(registered(checkout));
}

}  // namespace
}  // namespace qz::worktree
