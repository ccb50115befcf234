/*
 * Tests the check, deletion and restoration of a merged source branch against real repositories.
 * Each test starts from the fixture's unmerged feature branch and the tip recorded in tip_,
 * changes refs with plain git commands, then calls the function under test and compares its result
 * or error with what git reports. The query carries the recorded tip rather than reading it
 * afresh, so a test can move or delete the branch and still ask about the same commit.
 */
#include "git/merge/branch_integration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using ::testing::HasSubstr;
using testing::IsOk;

// "main" with a "feature" branch one commit ahead, merged into main unless
// a test says otherwise.
class BranchIntegration : public ::testing::TestWithParam<std::string> {
 protected:
  BranchIntegration() {
    repo_.commit_file("base.txt", "b\n", "base");
    repo_.git("switch -q -c feature");
    repo_.commit_file("feature.txt", "f\n", "feature work");
    repo_.git("switch -q main");
    tip_ = rev("feature");
  }
  // A missing ref gives nullopt here, which lets a test assert that a branch is gone; rev() throws
  // on it instead.
  std::optional<std::string> maybe_rev(const std::string& what) const {
    return git_stdout_trimmed(repo_.path(), {"rev-parse", "--verify", "--quiet", what});
  }
  std::string rev(const std::string& what) const { return maybe_rev(what).value(); }
  BranchIntegrationQuery query() const {
    return {.source_branch = "feature", .expected_source_tip = tip_, .base_branch = "main"};
  }

  testing::GitRepo repo_{GetParam()};
  std::string tip_;
};

// Runs each test once per object format, so nothing may rely on the length of an id: 40 hex digits
// with SHA-1, 64 with SHA-256.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, BranchIntegration, ::testing::Values("sha1", "sha256"));

TEST_P(BranchIntegration, VerificationReportsContainmentOfTheReviewedTip) {
  auto before = check_branch_integration(repo_.path(), query());
  ASSERT_THAT(before, IsOk());
  EXPECT_FALSE(before->integrated);
  EXPECT_TRUE(before->source_branch_exists);

  repo_.git("merge -q --no-ff --no-edit feature");
  repo_.commit_file("later.txt", "l\n");  // a base that moved on still counts
  repo_.git("branch -D feature");
  auto after = check_branch_integration(repo_.path(), query());
  ASSERT_THAT(after, IsOk());
  // Compares the full record: the source tip is still the queried one though the branch is gone,
  // and base_head is main's present commit, past the merge.
  EXPECT_EQ(*after, (BranchIntegrationStatus{.source_branch = "feature",
                                             .source_tip = tip_,
                                             .source_branch_exists = false,
                                             .base_branch = "main",
                                             .base_head = rev("main"),
                                             .integrated = true}));
}

TEST_P(BranchIntegration, DeletionRemovesOnlyTheExactIntegratedTip) {
  auto unmerged = delete_integrated_branch_exact(repo_.path(), query());
  ASSERT_FALSE(unmerged.has_value());
  EXPECT_EQ(unmerged.error().kind, GitOpErrorKind::kUnmergedBranch);
  EXPECT_EQ(unmerged.error().raw, tip_ + " is not an ancestor of main at " + rev("main"));

  repo_.git("merge -q --no-ff --no-edit feature");
  repo_.git("switch -q feature");
  repo_.commit_file("moved.txt", "m\n");
  repo_.git("switch -q main");
  auto moved = delete_integrated_branch_exact(repo_.path(), query());
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "The source branch changed after its integration was reviewed.");
  // Puts the branch back on the queried tip so the deletion below can succeed. Git refuses to
  // force a branch that is checked out, hence the switch to main before this.
  repo_.git("branch -f feature " + tip_);

  auto same = query();
  same.base_branch = " feature ";
  // feature is at tip_ again and so contains it: containment alone would let this query through,
  // yet it is refused.
  EXPECT_EQ(delete_integrated_branch_exact(repo_.path(), same).error().kind, GitOpErrorKind::kInvalidName);

  auto deleted = delete_integrated_branch_exact(repo_.path(), query());
  ASSERT_THAT(deleted, IsOk());
  EXPECT_FALSE(deleted->source_branch_exists);
  EXPECT_TRUE(deleted->integrated);
  EXPECT_EQ(maybe_rev("refs/heads/feature"), std::nullopt);

  // Already gone: the record again, without a write.
  auto again = delete_integrated_branch_exact(repo_.path(), query());
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(again->source_branch_exists);
}

TEST_P(BranchIntegration, ABranchCheckedOutInAWorktreeIsKept) {
  // Merged first, so that the worktree is the only thing left to stop the deletion.
  repo_.git("merge -q --no-ff --no-edit feature");
  testing::ScopedTempDir holder;
  const auto worktree = holder.path() / "wt";
  repo_.git("worktree add -q " + testing::shell_quote(worktree.string()) + " feature");
  auto kept = delete_integrated_branch_exact(repo_.path(), query());
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().kind, GitOpErrorKind::kBranchInUse);
  ASSERT_EQ(kept.error().files.size(), 1u);
  // Both sides are resolved because the temporary folder may be reached through a link and so be
  // spelled in two ways.
  EXPECT_EQ(std::filesystem::canonical(kept.error().files[0]), std::filesystem::canonical(worktree));
  EXPECT_EQ(maybe_rev("refs/heads/feature"), tip_);
}

TEST_P(BranchIntegration, RestoreAfterAFailedProofNeverOverwritesALiveRef) {
  const GitOpError proof_failure{.kind = GitOpErrorKind::kBranchMismatch,
                                 .message = "The feature branch cleanup could not be positively verified.",
                                 .raw = "source exists=false, integrated=false, base head=x",
                                 .files = {"a.txt"}};
  // feature was not merged in this test, so -D is needed; tip_ then has no branch pointing to it
  // until the restore.
  repo_.git("branch -D feature");
  const auto restored = restore_deleted_feature_branch(repo_.path(), "refs/heads/feature", tip_, proof_failure);
  EXPECT_EQ(restored.kind, GitOpErrorKind::kBranchMismatch);  // the proof failure's kind
  EXPECT_EQ(restored.message,
            "The final cleanup proof changed after ref deletion. The exact feature branch was restored and kept.");
  // The original failure is carried inside the new error: its message, then its raw text in
  // brackets.
  EXPECT_EQ(restored.raw, "post-delete failure: " + proof_failure.message + " (" + proof_failure.raw + ")");
  EXPECT_EQ(restored.files, proof_failure.files);
  EXPECT_EQ(maybe_rev("refs/heads/feature"), tip_);

  // The branch exists again (here at the same commit): left as it is.
  const auto present = restore_deleted_feature_branch(repo_.path(), "refs/heads/feature", tip_, proof_failure);
  EXPECT_EQ(present.kind, GitOpErrorKind::kBranchMismatch);
  EXPECT_EQ(present.message,
            "The final cleanup proof changed and another writer recreated or moved the feature branch. That live ref "
            "was preserved.");
  EXPECT_THAT(present.raw, HasSubstr("; live ref: Some(\"" + tip_ + "\")"));
}

}  // namespace
}  // namespace qz::git
