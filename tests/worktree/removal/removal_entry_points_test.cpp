#include "worktree/removal/removal_entry_points.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

#include "git/guards/worktree_lifecycle_lock.hpp"

#include "support/text_file.hpp"
#include "worktree/reclaim/worktree_evaluation.hpp"
#include "worktree/removal/unfinished_add.hpp"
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

// A `git worktree add` killed during its checkout leaves the checkout locked
// "initializing", which git refuses to move. The reclaim view lists it as
// reclaimable when no row names it; a removal that may settle it finishes
// the add (index from HEAD, the missing files checked out, unlocked) and
// then removes it as any clean checkout. Finishing overwrites only the file
// the checkout was cut off writing: any other change survives it and keeps
// the checkout.
TEST_F(RemovalEntryPointsTest, AnInterruptedAddIsFinishedAndThenDecidedAsAnyCheckout) {
  const auto interrupted = add_interrupted_worktree("qz/11111111-killed");
  ASSERT_TRUE(registered(interrupted));
  ASSERT_TRUE(is_unfinished_worktree_add(interrupted));
  const auto listed = evaluate_worktrees_of_project({}, {}, project().string());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().state, ReclaimState::kReclaimable);
  EXPECT_NE(remove_worktree_user_confirmed(project(), interrupted, std::nullopt), WorktreeSweepOutcome::kRemoved);
  EXPECT_TRUE(registered(interrupted));

  EXPECT_EQ(remove_worktree_user_confirmed(project(), interrupted, std::nullopt, UnfinishedAddPolicy::kSettle),
            WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(interrupted));
  EXPECT_FALSE(registered(interrupted));

  const auto edited = add_interrupted_worktree("qz/22222222-edited");
  qz::testing::write_text_file(edited / "README.md", "not the add's\n");
  EXPECT_EQ(remove_worktree_automatic(project(), edited, std::nullopt), WorktreeSweepOutcome::kKeptDirty);
  EXPECT_FALSE(is_unfinished_worktree_add(edited));
  EXPECT_EQ(qz::testing::read_text_file(edited / "README.md"), "not the add's\n");

  // The file the killed checkout was writing holds only a first part of its
  // content: that is git's own, written again, and the checkout goes.
  const auto cut_off = add_interrupted_worktree("qz/44444444-cut-off");
  const std::string readme = qz::testing::read_text_file(project() / "README.md");
  ASSERT_GT(readme.size(), 1u);
  qz::testing::write_text_file(cut_off / "README.md", readme.substr(0, readme.size() / 2));
  EXPECT_EQ(remove_worktree_automatic(project(), cut_off, std::nullopt), WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(cut_off));
}

// An add killed before it set HEAD checked nothing out: settling undoes it.
TEST_F(RemovalEntryPointsTest, AnAddInterruptedBeforeItsHeadIsUndone) {
  const auto path = session_worktree_path(root(), project(), "qz/33333333-early");
  fs::create_directories(path.parent_path());
  repo_.git("worktree add -q --no-checkout -b qz/33333333-early " + qz::testing::shell_quote(path.string()));
  const auto admin = project() / ".git" / "worktrees" / path.filename();
  qz::testing::write_text_file(admin / "HEAD", std::string(40, '0') + "\n");
  qz::testing::write_text_file(admin / "locked", "initializing\n");
  ASSERT_TRUE(is_unfinished_worktree_add(path));
  EXPECT_EQ(remove_worktree_automatic(project(), path, std::nullopt), WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(registered(path));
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
