/*
 * Tests the preview of merging a branch into the current one: counts, tips, fast-forward and
 * up-to-date flags, and the files that would conflict. Each test shapes the history from one
 * shared base commit, asks for the preview and checks the fields or the refusal. Two tests also
 * confirm that previewing left HEAD or the work tree as it was.
 */
#include "git/merge_preview/branch_merge_preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

class BranchMergePreview : public ::testing::TestWithParam<std::string> {
 protected:
  BranchMergePreview() {
    // Seven lines leave room for edits at both ends of the file that git treats as separate
    // conflicts.
    repo_.commit_file("shared.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\n", "base");
    repo_.git("branch feature");
  }
  std::string rev(const std::string& what) const { return git_stdout_trimmed(repo_.path(), {"rev-parse", what}).value(); }

  testing::GitRepo repo_{GetParam()};
};

TEST_P(BranchMergePreview, ACleanMergeReportsCountsTipsAndNoConflicts) {
  repo_.commit_file("main-only.txt", "m\n");
  repo_.git("switch -q feature");
  repo_.commit_file("f1.txt", "1\n");
  repo_.commit_file("f2.txt", "2\n");
  repo_.git("switch -q main");
  const auto before = rev("HEAD");
  auto preview = preview_branch_merge(repo_.path(), "feature");
  ASSERT_THAT(preview, IsOk());
  EXPECT_FALSE(preview->will_conflict);
  EXPECT_TRUE(preview->conflict_files.empty());
  EXPECT_EQ(preview->commits_brought, 2u);
  // The three are main-only.txt, f1.txt and f2.txt, whereas commits_brought counts just the two
  // commits on feature.
  EXPECT_EQ(preview->files_changed, 3u);  // the target-only file counts too
  // main has a commit of its own, so it cannot simply move forward to feature.
  EXPECT_FALSE(preview->fast_forward);
  EXPECT_FALSE(preview->up_to_date);
  EXPECT_EQ(preview->source_sha, rev("feature"));
  EXPECT_EQ(preview->target_sha, before);
  EXPECT_EQ(preview->target_branch, "main");
  EXPECT_EQ(rev("HEAD"), before);
}

TEST_P(BranchMergePreview, ConflictsListOnlyFileNamesEachOnce) {
  // Both sides change lines one and seven; the five equal lines between them keep the two
  // conflicts apart.
  repo_.commit_file("shared.txt", "ONE\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n", "main edit");
  repo_.git("switch -q feature");
  repo_.commit_file("shared.txt", "uno\ntwo\nthree\nfour\nfive\nsix\nsiete\n", "feature edit");
  repo_.git("switch -q main");
  auto preview = preview_branch_merge(repo_.path(), "feature");
  ASSERT_THAT(preview, IsOk());
  EXPECT_TRUE(preview->will_conflict);
  EXPECT_EQ(preview->conflict_files, std::vector<std::string>{"shared.txt"});
  auto predicted = predict_merge_conflicts(repo_.path(), rev("main"), rev("feature"));
  ASSERT_TRUE(predicted.has_value());
  EXPECT_EQ(predicted->files, std::vector<std::string>{"shared.txt"});  // two blocks, one entry
  // A clean status prints nothing, which the helper reports as nullopt.
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"status", "--porcelain"}), std::nullopt);
}

TEST_P(BranchMergePreview, EqualTipsAreUpToDateAndFastForward) {
  // Nothing was committed after the fixture, so both branches still point at the base commit.
  auto preview = preview_branch_merge(repo_.path(), "feature");
  ASSERT_THAT(preview, IsOk());
  EXPECT_TRUE(preview->up_to_date);
  EXPECT_TRUE(preview->fast_forward);
  EXPECT_EQ(preview->commits_brought, 0u);
}

TEST_P(BranchMergePreview, RefusesWhatCannotBePreviewed) {
  // An orphan branch starts without a parent, so its first commit has no merge base with feature.
  repo_.git("switch -q --orphan lonely");
  repo_.commit_file("other.txt", "o\n");
  auto unrelated = preview_branch_merge(repo_.path(), "feature");
  ASSERT_FALSE(unrelated.has_value());
  EXPECT_EQ(unrelated.error().raw, "The source and destination may not share any commit history.");
  // This branch has a name but no commit yet, so there is no destination tip to compare.
  repo_.git("switch -q --orphan unborn");
  EXPECT_EQ(preview_branch_merge(repo_.path(), "feature").error().kind, GitOpErrorKind::kNoCommits);
  repo_.git("switch -q --detach feature");
  EXPECT_EQ(preview_branch_merge(repo_.path(), "feature").error().kind, GitOpErrorKind::kDetachedHead);
  // HEAD is still detached here, so the missing source is reported ahead of the detached checkout.
  EXPECT_EQ(preview_branch_merge(repo_.path(), "missing").error().message, "Branch \"missing\" no longer exists.");
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, BranchMergePreview, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
