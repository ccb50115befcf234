#include "sessions/cleanup/checkout_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "git/guards/repository_lock.hpp"
#include "sessions/cleanup/cleanup_fixture.hpp"
#include "support/result_matchers.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::sessions {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::read_text_file;
using ::qz::testing::write_text_file;

constexpr const char* kMoved = "The branch received new commits after the preview. Refresh and confirm again.";

class CheckoutCleanupTest : public testing::CleanupFixture {
 protected:
  CheckoutCleanupTest() {
    checkout_ = add_worktree("qz/review");
    repo_.git("-C " + testing::shell_quote(checkout_.string()) + " commit -q --allow-empty -m reviewed");
    branch_commit_ = rev("qz/review");
    head_commit_ = rev("HEAD");
  }

  Result<void, std::string> discard_branch() {
    auto repository = git::lock_repository_mutex(project());
    return discard_reviewed_branch(lifecycle_, repository,
                                   {project(), "qz/review", branch_commit_, head_commit_, checkout_});
  }

  Result<void, std::string> discard_changes() {
    auto repository = git::lock_repository_mutex(project());
    return discard_retained_checkout_changes(lifecycle_, repository,
                                             {project(), "qz/review", branch_commit_, checkout_});
  }

  Result<bool, std::string> delete_if_integrated(const std::string& branch, const std::string& commit) {
    return delete_branch_if_integrated(lifecycle_, {project(), branch, commit});
  }

  bool branch_exists(const std::string& branch) { return !rev("--verify -q refs/heads/" + branch).empty(); }

  // The caller's held lifecycle lock, as the asynchronous acquisition hands it over.
  static worktree::WorktreeLifecycleGuard held_lifecycle() {
    auto gate = std::make_shared<sync::AsyncMutex>();
    auto held = gate->try_lock();
    return worktree::WorktreeLifecycleGuard(gate, std::move(*held), ::qz::fs::UniqueFd());
  }

  worktree::WorktreeLifecycleGuard lifecycle_ = held_lifecycle();
  fs::path checkout_;
  std::string branch_commit_;
  std::string head_commit_;
};

// The reviewed branch and its clean retained checkout both go.
TEST_F(CheckoutCleanupTest, DiscardsBranchAndReclaimsCheckout) {
  ASSERT_THAT(discard_branch(), IsOk());
  EXPECT_FALSE(branch_exists("qz/review"));
  EXPECT_FALSE(fs::exists(checkout_));
  EXPECT_FALSE(is_registered(checkout_));
}

// A checkout the reclaim will not remove (an ignored link it does not own)
// gets its branch back at the reviewed commit, checked out again.
TEST_F(CheckoutCleanupTest, FailedReclaimRestoresTheBranch) {
  testing::ScopedTempDir elsewhere;
  write_text_file(elsewhere.path() / "secret.env");
  fs::create_symlink(elsewhere.path() / "secret.env", checkout_ / ".env");
  EXPECT_THAT(discard_branch(), HasError("The checkout could not be reclaimed, so the branch was restored."));
  EXPECT_EQ(rev("qz/review"), branch_commit_);
  EXPECT_EQ(git_out(checkout_, "symbolic-ref -q --short HEAD"), "qz/review");
  EXPECT_TRUE(fs::exists(elsewhere.path() / "secret.env"));
}

// A checkout deleted by hand: the branch alone is deleted.
TEST_F(CheckoutCleanupTest, DiscardWithoutCheckoutDeletesOnlyTheBranch) {
  fs::remove_all(checkout_);
  ASSERT_THAT(discard_branch(), IsOk());
  EXPECT_FALSE(branch_exists("qz/review"));
}

// Anything that moved since the preview refuses the discard and changes nothing.
TEST_F(CheckoutCleanupTest, DiscardRefusesWhatMoved) {
  write_text_file(checkout_ / "untracked.txt");
  EXPECT_THAT(discard_branch(), HasError("The retained checkout has uncommitted files. Commit or inspect them before "
                                         "discarding the branch."));
  fs::remove(checkout_ / "untracked.txt");

  repo_.commit_file("main.txt", "m\n");
  EXPECT_THAT(discard_branch(), HasError("Current checkout changed after the preview. Refresh and confirm again."));
  head_commit_ = rev("HEAD");

  repo_.git("-C " + testing::shell_quote(checkout_.string()) + " commit -q --allow-empty -m later");
  EXPECT_THAT(discard_branch(), HasError(kMoved));
  EXPECT_THAT(discard_changes(), HasError(kMoved));
  EXPECT_TRUE(branch_exists("qz/review"));
  EXPECT_TRUE(fs::exists(checkout_));
}

// The main checkout's branch is never discarded.
TEST_F(CheckoutCleanupTest, MainBranchIsRefused) {
  auto repository = git::lock_repository_mutex(project());
  EXPECT_THAT(discard_reviewed_branch(lifecycle_, repository, {project(), "main", head_commit_, head_commit_, checkout_}),
              HasError("Branch \"main\" is checked out in Current checkout. Switch Current checkout to another branch "
                       "before deleting it."));
}

// Uncommitted work of the retained checkout is rolled back to the reviewed commit.
TEST_F(CheckoutCleanupTest, RollsBackRetainedChanges) {
  write_text_file(checkout_ / "README.md", "changed\n");
  write_text_file(checkout_ / "scratch" / "new.txt");
  ASSERT_THAT(discard_changes(), IsOk());
  EXPECT_EQ(read_text_file(checkout_ / "README.md"), "hello\n");
  EXPECT_FALSE(fs::exists(checkout_ / "scratch"));
  EXPECT_EQ(rev("qz/review"), branch_commit_);
}

// Only an integrated, not checked-out branch at its expected tip is deleted.
TEST_F(CheckoutCleanupTest, DeletesBranchOnlyWhenIntegrated) {
  EXPECT_THAT(delete_if_integrated("qz/review", branch_commit_), HasValue(false));  // checked out in its worktree
  repo_.git("worktree remove --force " + testing::shell_quote(checkout_.string()));
  EXPECT_THAT(delete_if_integrated("qz/review", branch_commit_), HasValue(false));  // not in main yet
  repo_.git("merge -q --ff-only qz/review");
  EXPECT_THAT(delete_if_integrated("qz/review", head_commit_), HasValue(false));  // another tip than expected
  EXPECT_TRUE(branch_exists("qz/review"));
  EXPECT_THAT(delete_if_integrated("qz/review", branch_commit_), HasValue(true));
  EXPECT_FALSE(branch_exists("qz/review"));
  EXPECT_THAT(delete_if_integrated("qz/review", branch_commit_), HasValue(true));  // already gone
}

// An integrated checkout on another branch than the integrated one is left alone.
TEST_F(CheckoutCleanupTest, ReleaseRefusesACheckoutOnAnotherBranch) {
  repo_.git("merge -q --ff-only qz/review");
  const auto target = rev("main");
  repo_.git("-C " + testing::shell_quote(checkout_.string()) + " checkout -q -b qz/elsewhere");
  auto repository = git::lock_repository_mutex(project());
  EXPECT_THAT(release_integrated_checkout(lifecycle_, repository,
                                          {project(), "qz/review", branch_commit_, "main", target, checkout_, false}),
              HasError("The isolated checkout branch changed before cleanup."));
  EXPECT_TRUE(fs::exists(checkout_));

  repo_.git("-C " + testing::shell_quote(checkout_.string()) + " checkout -q qz/review");
  auto released = release_integrated_checkout(lifecycle_, repository,
                                              {project(), "qz/review", branch_commit_, "main", target, checkout_, false});
  ASSERT_THAT(released, IsOk());
  EXPECT_EQ(released->kind, ReleasedCheckout::Kind::kReclaimed);
  EXPECT_EQ(released->reclaim, worktree::WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(checkout_));
}

}  // namespace
}  // namespace qz::sessions
