/*
 * Tests how a checkout left behind by an accepted handover merge is brought up to date, together
 * with some small helpers and the recheck of refs at the merge boundary. The usual path is
 * accept_merge(), then reconcile_accepted_handover_merge() with the IDs from accepted(), then a
 * look at refs and files. The refusal cases vary one thing: no merge yet, an edited file, or the
 * wrong parent order.
 */
#include "git/handover/handover_merge_reconcile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/handover/handover_helpers.hpp"
#include "git/merge/merge_tree.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

TEST(HandoverHelpers, ParentsAreTheWordsAfterTheCommitInLowerCase) {
  // The first word is the commit itself and is dropped, so "ABC def GHI" leaves def and ghi.
  EXPECT_EQ(parse_commit_parents("ABC def GHI"), (std::vector<std::string>{"def", "ghi"}));
  EXPECT_TRUE(parse_commit_parents("").empty());
  EXPECT_TRUE(has_glob_metacharacter("src/*.cpp"));
  EXPECT_FALSE(has_glob_metacharacter("src/main.cpp"));
  // A missing third value switches the comparison off. When given it must match, so "abd" against
  // "abc" is a stale preview.
  EXPECT_THAT(ensure_branch_unchanged("topic", "abc", std::nullopt), IsOk());
  EXPECT_EQ(ensure_branch_unchanged("topic", "abc", "abd").error().kind, GitOpErrorKind::kStalePreview);
}

// The base checkout on "main" at B; "feature" at T touches another file.
// The accepted merge M of T into B is made in isolation and "main" moved to
// it, leaving the checkout at the stale base.
class HandoverMergeReconcile : public ::testing::TestWithParam<std::string> {
 protected:
  // main gets its own commit after feature branches off, so neither tip contains the other. base_
  // is read after that commit, which makes it the tip the merge builds on.
  HandoverMergeReconcile() {
    repo_.commit_file("base.txt", "b\n", "base");
    repo_.git("switch -q -c feature");
    repo_.commit_file("feature.txt", "f\n", "feature");
    repo_.git("switch -q main");
    repo_.commit_file("main.txt", "m\n", "main moved on");
    base_ = rev("main");
    tip_ = rev("feature");
  }
  std::string rev(const std::string& what) const { return git_stdout_trimmed(repo_.path(), {"rev-parse", what}).value(); }
  std::string accept_merge() {
    auto merge = create_handover_merge_commit(repo_.path(), "feature", tip_, "main", base_);
    EXPECT_THAT(merge, IsOk());
    // The last argument is the old value, so git moves main only if it still points at base_.
    // update-ref touches neither index nor files, and that is what leaves the checkout stale.
    repo_.git("update-ref refs/heads/main " + merge->commit + " " + base_);
    return merge->commit;
  }
  AcceptedHandoverMerge accepted() const {
    return {.source_branch = "feature", .source_tip = tip_, .base_branch = "main", .expected_base_head = base_};
  }

  testing::GitRepo repo_{GetParam()};
  std::string base_;
  std::string tip_;
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, HandoverMergeReconcile, ::testing::Values("sha1", "sha256"));

TEST_P(HandoverMergeReconcile, BringsTheExactStaleBaseForwardAndProvesIt) {
  // Before any merge main still points at the base, which is refused and not taken as already
  // done.
  auto not_yet = reconcile_accepted_handover_merge(repo_.path(), accepted());
  ASSERT_FALSE(not_yet.has_value());
  EXPECT_EQ(not_yet.error().raw, "main still points at " + base_);

  const auto merged = accept_merge();
  // HEAD follows main, so it names the merge already, although the files are still those of the
  // old base.
  EXPECT_EQ(rev("HEAD^1"), base_);
  EXPECT_EQ(rev("HEAD^2"), tip_);
  auto reconciled = reconcile_accepted_handover_merge(repo_.path(), accepted());
  ASSERT_THAT(reconciled, IsOk());
  EXPECT_EQ(*reconciled, (HandoverMergeResult{
                             .branch = "main", .source_tip = tip_, .previous_base_head = base_, .post_merge_head = merged}));
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "feature.txt"));
  // An empty status comes back as nullopt, so this means that index and files match the merge.
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"status", "--porcelain"}), std::nullopt);
  // Already synchronized: proven again without a rewrite.
  EXPECT_THAT(reconcile_accepted_handover_merge(repo_.path(), accepted()), IsOk());
}

TEST_P(HandoverMergeReconcile, ADirtyStaleCheckoutIsLeftAsItIs) {
  accept_merge();
  repo_.write("base.txt", "edited\n");
  auto refused = reconcile_accepted_handover_merge(repo_.path(), accepted());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kDirtyTree);
  // feature.txt is listed although nobody touched it: main already contains it and the stale
  // checkout does not, so it differs from HEAD just like the edited base.txt.
  EXPECT_EQ(refused.error().files, (std::vector<std::string>{"base.txt", "feature.txt"}));
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "feature.txt"));
}

TEST_P(HandoverMergeReconcile, AMergeWithSwappedParentsIsNotTheGuardedOne) {
  auto tree = write_merge_tree(repo_.path(), {.source = tip_, .destination = base_});
  ASSERT_THAT(tree, IsOk());
  // The merged files are the right ones, but the feature tip is the first parent and the base the
  // second. Matching content is not enough; the parent order must fit as well.
  const auto swapped = git_stdout_trimmed(repo_.path(), {"commit-tree", *tree, "-p", tip_, "-p", base_, "-m", "x"});
  repo_.git("update-ref refs/heads/main " + swapped.value() + " " + base_);
  auto refused = reconcile_accepted_handover_merge(repo_.path(), accepted());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "The base branch moved, but not to the exact guarded handover merge. The competing state was kept.");
}

TEST_P(HandoverMergeReconcile, BoundaryRecheckLooksOnlyAtRefsFromAnotherBranch) {
  EXPECT_THAT(recheck_handover_merge_boundary(repo_.path(), "main", base_, "feature", tip_), IsOk());
  repo_.write("base.txt", "edited\n");
  EXPECT_EQ(recheck_handover_merge_boundary(repo_.path(), "main", base_, "feature", tip_).error().kind,
            GitOpErrorKind::kDirtyTree);
  // The new branch carries the edit along, so base.txt is still dirty. The recheck passes now
  // because main is no longer the branch checked out.
  repo_.git("switch -q -c elsewhere");
  EXPECT_THAT(recheck_handover_merge_boundary(repo_.path(), "main", base_, "feature", tip_), IsOk());
  // Passing tip_ as the expected base while main is at base_ makes the ref comparison fail, which
  // counts from another branch too.
  EXPECT_EQ(recheck_handover_merge_boundary(repo_.path(), "main", tip_, "feature", tip_).error().raw,
            "source or destination ref changed while acquiring HEAD.lock");
}

}  // namespace
}  // namespace qz::git
