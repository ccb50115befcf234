/*
 * Runs two git queries against real temporary repositories: which branch a main checkout is on,
 * and whether the worktree of a failed start is really gone.
 */
#include "sessions/blocking_bodies.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::sessions {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::HasValue;
using testing::ScopedTempDir;

// A detached HEAD and a folder outside a repository both give nullopt, not an error.
TEST(MainCheckoutBranch, OnlyANamedBranchOfAMainCheckout) {
  GitRepo repo;
  repo.commit_file("a.txt", "a");
  EXPECT_EQ(find_main_checkout_branch(repo.path()), "main");
  repo.git("checkout -q --detach");
  EXPECT_EQ(find_main_checkout_branch(repo.path()), std::nullopt);
  ScopedTempDir outside;
  EXPECT_EQ(find_main_checkout_branch(outside.path()), std::nullopt);
}

// A deleted folder is gone only once git no longer lists it.
TEST(FailedStartWorktree, GoneNeedsTheFolderAndTheRegistryEntryGone) {
  GitRepo repo;
  repo.commit_file("a.txt", "a");
  ScopedTempDir holder;
  const auto worktree = holder.path() / "wt";
  repo.git("worktree add -q -b side " + worktree.string());
  EXPECT_THAT(probe_failed_start_worktree(repo.path(), worktree),
              HasValue(FailedStartWorktreeProbe{.inside_work_tree = true, .gone = false}));
  // Deleting the folder by hand leaves git's registry entry in place, so `gone` stays false until
  // the prune below drops entries whose folder is missing.
  std::filesystem::remove_all(worktree);
  EXPECT_THAT(probe_failed_start_worktree(repo.path(), worktree),
              HasValue(FailedStartWorktreeProbe{.inside_work_tree = false, .gone = false}));
  repo.git("worktree prune");
  EXPECT_THAT(probe_failed_start_worktree(repo.path(), worktree),
              HasValue(FailedStartWorktreeProbe{.inside_work_tree = false, .gone = true}));
  // The worktree folder is absent here too, but without a registry to read the probe must return
  // an error and not `gone`.
  ScopedTempDir not_a_repository;
  EXPECT_THAT(probe_failed_start_worktree(not_a_repository.path(), worktree),
              HasError("Cannot inspect the worktree registry outside a Git repository"));
}

}  // namespace
}  // namespace qz::sessions
