/*
 * Checks three helpers around switching branches: the refusal of a bad name, the mapping of a
 * failed switch to an error kind and message, and the text reported when the index is put back
 * from a tree. The name check and the index restore run in a real repository, while the failure
 * mapping is fed strings alone. No state passes from one test to the next.
 */
#include "git/branches/branch_name_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/snapshot/restore_index_from_tree.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

TEST(ValidateBranchName, DashRefusedBeforeGitAndGitDecidesTheRest) {
  GitRepo repo;
  // The folder does not exist: a run of git there would fail differently.
  const auto dash = validate_branch_name(repo.path() / "missing", "-x");
  ASSERT_TRUE(dash.has_value());
  EXPECT_EQ(*dash, (GitOpError{GitOpErrorKind::kInvalidName, "Branch names cannot start with a dash.",
                               "leading-dash branch name rejected before invoking git"}));
  EXPECT_FALSE(validate_branch_name(repo.path(), "feature/x_y").has_value());
  // None of these starts with a dash, so they must draw the general message instead of the dash
  // one. Git's own ref rules refuse a double dot, a space and a .lock ending.
  for (const std::string bad : {"", "a..b", "a b", "x.lock"}) {
    SCOPED_TRACE(bad);
    const auto refused = validate_branch_name(repo.path(), bad);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, GitOpErrorKind::kInvalidName);
    EXPECT_EQ(refused->message, "That branch name is not valid.");
  }
}

TEST(ClassifyBranchSwitchFailure, KindsMessagesAndRaw) {
  using Kind = GitOpErrorKind;
  const std::string kept = "Couldn't switch to \"dev\". Your current checkout was kept.";
  // The failure text outranks the file list: the worktree row carries a.txt and is still
  // kBranchInUse, while "something else" turns from kUnknown to kDirtyTree once a file is listed.
  // A restore text changes the message but not the kind.
  const struct {
    std::string failure;
    std::vector<std::string> files;
    std::string restore;
    Kind kind;
    std::string message;
  } cases[] = {
      {"error: would be overwritten by checkout", {}, "", Kind::kDirtyTree, kept},
      {"fatal: invalid reference: dev", {}, "", Kind::kBranchNotFound, kept},
      {"fatal: 'dev' is already used by worktree at '/w'", {"a.txt"}, "", Kind::kBranchInUse,
       "\"dev\" is already checked out in another workspace \u2014 a branch can only be checked out in one place at "
       "a time."},
      {"something else", {}, "", Kind::kUnknown, kept},
      {"something else", {"a.txt"}, "", Kind::kDirtyTree, kept},
      {"pathspec unknown", {}, "stash pop failed", Kind::kBranchNotFound,
       "Couldn't switch to \"dev\", and Git could not fully restore the prior working state. Review Git before "
       "continuing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    const auto error = classify_branch_switch_failure("dev", c.failure, c.files, c.restore);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, c.message);
    // With a restore text, raw keeps both parts on separate lines, as in "pathspec unknown\nstash
    // pop failed".
    EXPECT_EQ(error.raw, c.restore.empty() ? c.failure : c.failure + "\n" + c.restore);
    EXPECT_EQ(error.files, c.files);
  }
}

TEST(RestoreIndexFromTree, AppendsTheFailureOnlyWhenTheRestoreFails) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  // With no tree to restore, or a restore that works, the message comes back untouched.
  EXPECT_EQ(restore_index_from_tree(repo.path(), std::nullopt, "reset failed"), "reset failed");
  EXPECT_EQ(restore_index_from_tree(repo.path(), std::string("HEAD^{tree}"), "reset failed"), "reset failed");
  // Only the start is compared, since what follows the colon depends on the failure.
  EXPECT_THAT(restore_index_from_tree(repo.path(), std::string("--nope"), "reset failed"),
              ::testing::StartsWith("reset failed; failed to restore the index: "));
}

}  // namespace
}  // namespace qz::git
