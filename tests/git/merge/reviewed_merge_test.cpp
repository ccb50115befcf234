/*
 * Tests merging a branch whose tips the user has already reviewed, and what happens when that
 * merge stops, fails or is asked for again. A request freezes branch names and commit ids;
 * merge_reviewed_branch refuses it when they no longer match the repository, and otherwise makes a
 * merge commit with an undo token. The later tests drive the recovery side directly:
 * restore_failed_merge returns a checkout to a captured snapshot, and recover_merge_intent works
 * out from HEAD and the frozen ids whether a merge still has to run.
 */
#include "git/merge/reviewed_merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "git/merge/merge_intent_recovery.hpp"
#include "git/merge/merge_snapshot.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/user_git_config.hpp"

namespace qz::git {
namespace {

using ::testing::HasSubstr;
using testing::IsOk;

// A repository on "main" with a "feature" branch one commit ahead, in both
// object formats.
class ReviewedMerge : public ::testing::TestWithParam<std::string> {
 protected:
  // main stays at the base commit while feature moves one ahead, so a plain git merge could
  // fast-forward here.
  ReviewedMerge() {
    repo_.commit_file("shared.txt", "one\ntwo\nthree\n", "base");
    repo_.git("branch feature");
    repo_.git("switch -q feature");
    repo_.commit_file("feature.txt", "f\n", "feature work");
    repo_.git("switch -q main");
  }
  std::string rev(const std::string& what) const { return git_stdout_trimmed(repo_.path(), {"rev-parse", what}).value(); }
  // Reads both tips at the moment of the call, so a test that adds commits must call this
  // afterwards or the request is stale.
  ReviewedMergeRequest reviewed(std::optional<std::string> message = std::nullopt) const {
    return {.source = "feature",
            .expected_target = "main",
            .expected_source_sha = rev("feature"),
            .expected_target_sha = rev("main"),
            .message = std::move(message)};
  }
  // Git keeps MERGE_HEAD from the moment a merge stops until it is committed or aborted, so the
  // file marks an unfinished merge.
  bool merge_pending() const { return std::filesystem::exists(repo_.path() / ".git" / "MERGE_HEAD"); }

  testing::GitRepo repo_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, ReviewedMerge, ::testing::Values("sha1", "sha256"));

TEST_P(ReviewedMerge, MergesTheReviewedTipsIntoAMergeCommitWithAnUndoToken) {
  const auto before = rev("main");
  auto merged = merge_reviewed_branch(repo_.path(), reviewed("  Bring in the feature  "));
  ASSERT_THAT(merged, IsOk());
  const auto after = rev("HEAD");
  EXPECT_EQ(merged->message, "Merged \"feature\" into \"main\".");
  EXPECT_EQ(merged->new_sha, after);
  EXPECT_EQ(merged->branch, "main");
  // Compares the whole token: prev_sha is the tip to go back to, while expected_sha is the new
  // merge commit that must still be there for the undo to apply.
  EXPECT_EQ(merged->undo, (UndoToken{.op = "merge",
                                     .prev_branch = "main",
                                     .prev_sha = before,
                                     .branch_name = std::nullopt,
                                     .undoable = true,
                                     .expected_branch = "main",
                                     .expected_sha = after,
                                     .branch_sha = std::nullopt}));
  // Always a merge commit, even where a fast-forward was possible; the
  // message trimmed.
  EXPECT_EQ(rev("HEAD^1"), before);
  // A second parent exists only on a merge commit; after a fast-forward HEAD would be the feature
  // commit itself, with the base as its one parent.
  EXPECT_EQ(rev("HEAD^2"), rev("feature"));
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"log", "-1", "--format=%B"}), "Bring in the feature");
}

TEST_P(ReviewedMerge, ABlankMessageLeavesGitsDefaultMessage) {
  // Three spaces trim down to nothing, which counts as no message and not as an empty one.
  ASSERT_THAT(merge_reviewed_branch(repo_.path(), reviewed("   ")), IsOk());
  EXPECT_THAT(git_stdout_trimmed(repo_.path(), {"log", "-1", "--format=%s"}).value(), HasSubstr("Merge branch"));
}

TEST_P(ReviewedMerge, AnAlreadyMergedSourceChangesNothing) {
  // Moves main onto feature's tip, so the request below carries the same id for source and target
  // and there is nothing left to merge.
  repo_.git("merge -q --no-edit feature");
  auto merged = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->message, "Branch \"feature\" is already merged into \"main\".");
  EXPECT_EQ(merged->undo, std::nullopt);
  EXPECT_EQ(merged->new_sha, std::nullopt);
  EXPECT_EQ(merged->branch, "main");
}

TEST_P(ReviewedMerge, RefusesWhatMovedOrWasNotReviewed) {
  const auto head = rev("HEAD");
  // Each case starts from a valid request and spoils one field, so the refusal can only come from
  // that field. An empty raw means the text is not compared.
  struct Case {
    const char* name;
    std::function<void(ReviewedMergeRequest&)> change;
    GitOpErrorKind kind;
    std::string raw;
  };
  const std::vector<Case> cases{
      {"no target", [](auto& r) { r.expected_target.reset(); }, GitOpErrorKind::kStalePreview,
       "The reviewed destination branch was missing."},
      {"no source sha", [](auto& r) { r.expected_source_sha.reset(); }, GitOpErrorKind::kStalePreview,
       "The reviewed source commit was missing."},
      {"no target sha", [](auto& r) { r.expected_target_sha.reset(); }, GitOpErrorKind::kStalePreview,
       "The reviewed destination commit was missing."},
      {"other target", [](auto& r) { r.expected_target = "release"; }, GitOpErrorKind::kStalePreview,
       "expected target release, found main"},
      // Ids are compared exactly as given: upper case is a different text.
      {"upper-case sha",
       [](auto& r) {
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF.
         for (char& c : *r.expected_source_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       GitOpErrorKind::kStalePreview, ""},
      {"missing source", [](auto& r) { r.source = "gone"; }, GitOpErrorKind::kBranchNotFound, ""},
  };
  for (const auto& c : cases) {
    auto request = reviewed();
    c.change(request);
    auto refused = merge_reviewed_branch(repo_.path(), request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
    if (!c.raw.empty()) {
      EXPECT_EQ(refused.error().raw, c.raw) << c.name;
    }
  }
  EXPECT_EQ(rev("HEAD"), head);

  // The missing-target check comes after the detached-HEAD check.
  repo_.git("switch -q --detach main");
  // This request is wrong in two ways, no target and a detached HEAD, so the kind that comes back
  // shows which check ran first.
  auto detached = reviewed();
  detached.expected_target.reset();
  EXPECT_EQ(merge_reviewed_branch(repo_.path(), detached).error().kind, GitOpErrorKind::kDetachedHead);
  repo_.git("switch -q main");

  // An untracked file is enough to count as dirty, even though the merge would not touch it.
  repo_.write("stray.txt", "s\n");
  auto dirty = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(dirty.error().files, std::vector<std::string>{"stray.txt"});
}

TEST_P(ReviewedMerge, AConflictStaysInProgressAndBlocksTheNextMerge) {
  repo_.git("switch -q feature");
  // Both branches rewrite line one of the same base file, "uno" against "ONE", while the other
  // lines stay equal.
  repo_.commit_file("shared.txt", "uno\ntwo\nthree\n", "feature edit");
  repo_.git("switch -q main");
  repo_.commit_file("shared.txt", "ONE\ntwo\nthree\n", "main edit");
  auto conflicted = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_FALSE(conflicted.has_value());
  EXPECT_EQ(conflicted.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(conflicted.error().message, "Some changes overlap and need a careful merge.");
  EXPECT_EQ(conflicted.error().files, std::vector<std::string>{"shared.txt"});
  EXPECT_TRUE(merge_pending());
  // The stopped merge made no commit, so these tips are still current and the refusal comes from
  // the pending merge, not from a stale preview.
  auto again = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().raw, "MERGE_HEAD exists");
}

// The merge is the user's own: their hooks run, and one that refuses the
// merge commit leaves the merge pending for review.
TEST_P(ReviewedMerge, ARefusingMergeHookLeavesTheMergePending) {
  // Git runs this hook after the files merged without conflict and before the commit is made. It
  // must also be executable, or git skips it and the merge goes through.
  repo_.write(".git/hooks/pre-merge-commit", "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(repo_.path() / ".git/hooks/pre-merge-commit", std::filesystem::perms::owner_all);
  auto merged = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(merged.error().message,
            "Git paused before completing the merge. Review or abort the pending merge before continuing.");
  EXPECT_TRUE(merge_pending());
}

// A merge that git stops before its commit (the user's signing program
// fails) is left pending for review.
TEST_P(ReviewedMerge, AMergeStoppedBeforeItsCommitIsLeftPendingForReview) {
  // Both settings are needed: commit.gpgSign makes the merge commit ask for a signature, and the
  // command "false" then always fails to give one.
  testing::UserGitConfig user_config;
  user_config.set("gpg.program", "false");
  repo_.git("config commit.gpgSign true");
  auto paused = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(paused.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(paused.error().message,
            "Git paused before completing the merge. Review or abort the pending merge before continuing.");
  // The kind is the same as for a real overlap; the empty file list is what tells a paused merge
  // from one with conflicting paths.
  EXPECT_TRUE(paused.error().files.empty());
}

TEST_P(ReviewedMerge, AMergeGitRefusesUpFrontIsProvenUntouched) {
  const auto head = rev("HEAD");
  // Unsigned commits make git refuse before it changes anything.
  repo_.git("config merge.verifySignatures true");
  // No MERGE_HEAD is left this time, so the result is kUnknown with a proof that nothing changed,
  // where the paused merges above report kMergeConflict.
  auto refused = merge_reviewed_branch(repo_.path(), reviewed());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kUnknown);
  EXPECT_EQ(refused.error().message, "Couldn't bring in \"feature\". The destination was restored; nothing was committed.");
  EXPECT_THAT(refused.error().raw, HasSubstr("recovery: merge failed before changing the destination"));
  EXPECT_EQ(rev("HEAD"), head);
}

TEST_P(ReviewedMerge, CountingOnlyAnswersAParsedNumber) {
  EXPECT_EQ(count_commits_to_merge(repo_.path(), rev("main"), rev("feature")).value(), 1u);
  // An unknown commit has to give an error; a count of 0 would read as "nothing to merge".
  auto unknown = count_commits_to_merge(repo_.path(), "no-such-commit", rev("feature"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "Couldn't count the commits in this merge.");
}

// The rollback, driven directly: a failed merge that staged changes without
// recording a merge is only undone by the reset step.
TEST_P(ReviewedMerge, RollbackResetsStagedMergeLeftoversAndRefusesAMovedCheckout) {
  // Taken on a clean main and used for every step below, so each step is measured against the same
  // branch and commit.
  auto snapshot = capture_merge_snapshot(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  EXPECT_EQ(restore_failed_merge(repo_.path(), *snapshot).value(), "merge failed before changing the destination");

  // Puts the file in both the index and the work tree without creating MERGE_HEAD. The file is not
  // in the snapshot's commit, so a correct reset removes it.
  repo_.git("checkout -q feature -- feature.txt");
  EXPECT_EQ(restore_failed_merge(repo_.path(), *snapshot).value(), "git reset --merge restored the exact destination");
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "feature.txt"));

  // The branch, commit and index match the snapshot again, so this stray file alone makes the
  // proof fail. The error text rules out a pending merge and unmerged paths as the cause.
  repo_.write("new.txt", "untracked\n");
  auto untracked = prove_exact_destination(repo_.path(), *snapshot);
  ASSERT_FALSE(untracked.has_value());
  EXPECT_THAT(untracked.error(), HasSubstr("MERGE_HEAD=false, unmerged=[]"));
  std::filesystem::remove(repo_.path() / "new.txt");

  // The new branch points at the same commit as main, so comparing ids would notice nothing; only
  // the branch name shows the move.
  repo_.git("switch -q -c elsewhere");
  repo_.git("checkout -q feature -- feature.txt");
  auto moved = restore_failed_merge(repo_.path(), *snapshot);
  ASSERT_FALSE(moved.has_value());
  EXPECT_THAT(moved.error(), HasSubstr("reset refused because checkout identity moved to branch Some(\"elsewhere\")"));
  // The staged file must survive: a refused reset may not discard work on a branch the snapshot
  // does not describe.
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "feature.txt"));
}

// Recovery of an intent whose result was never recorded: each outcome.
TEST_P(ReviewedMerge, MergeIntentRecoveryOutcomes) {
  // The ids are frozen before the first recovery moves main; the later steps rely on target_sha
  // still naming the old tip.
  const MergeIntent intent{.source_branch = "feature",
                           .target_branch = "main",
                           .source_sha = rev("feature"),
                           .target_sha = rev("main")};

  // Not merged yet: merged again, pinned to the frozen parents.
  auto again = recover_merge_intent(repo_.path(), intent);
  ASSERT_THAT(again, IsOk());
  ASSERT_TRUE(again->undo.has_value());
  EXPECT_EQ(rev("HEAD^1"), intent.target_sha);
  EXPECT_EQ(rev("HEAD^2"), intent.source_sha);
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"log", "-1", "--format=%B"}), recovered_merge_message(intent));

  // Asked again: the merge is found completed.
  auto completed = recover_merge_intent(repo_.path(), intent);
  // HEAD is no longer target_sha but contains both frozen commits, which is the sign of a finished
  // merge. No undo token is offered for it.
  ASSERT_THAT(completed, IsOk());
  EXPECT_EQ(completed->message,
            "Recovered a merge that Git had already completed before the orchestration response was recorded.");
  EXPECT_EQ(completed->undo, std::nullopt);
  EXPECT_EQ(completed->new_sha, rev("HEAD"));

  // An intent whose source the target already contains.
  const MergeIntent contained{.source_branch = "feature",
                              .target_branch = "main",
                              .source_sha = intent.source_sha,
                              .target_sha = rev("HEAD")};
  // Here target_sha is the current HEAD, so the target has not moved since the intent was frozen.
  // That separates "already contained" from the completed merge above, and no new id is reported.
  auto nothing = recover_merge_intent(repo_.path(), contained);
  ASSERT_THAT(nothing, IsOk());
  EXPECT_EQ(nothing->message, "Branch \"feature\" was already contained in \"main\".");
  EXPECT_EQ(nothing->new_sha, std::nullopt);
  EXPECT_EQ(nothing->undo, std::nullopt);
  EXPECT_EQ(nothing->branch, "main");

  // HEAD moved on without the frozen source: ambiguous.
  repo_.git("switch -q -c side " + intent.target_sha);
  // side starts at the old main tip, so HEAD now descends from target_sha but not from source_sha.
  repo_.commit_file("side.txt", "s\n");
  const MergeIntent on_side{.source_branch = "feature",
                            .target_branch = "side",
                            .source_sha = intent.source_sha,
                            .target_sha = intent.target_sha};
  auto ambiguous = recover_merge_intent(repo_.path(), on_side);
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().raw,
            "head changed from " + intent.target_sha + " without containing both frozen merge parents");

  // The intent names main while side is checked out, so it is refused over the branch name.
  auto switched = recover_merge_intent(repo_.path(), intent);
  ASSERT_FALSE(switched.has_value());
  EXPECT_EQ(switched.error().raw, "expected main, found side");

  MergeIntent missing = on_side;
  // Uses on_side so that the branch name matches. HEAD has also moved past target_sha, yet the
  // missing commit is what gets reported.
  missing.source_sha = std::string(intent.source_sha.size(), 'e');
  auto gone = recover_merge_intent(repo_.path(), missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().raw, "missing source commit " + missing.source_sha);
}

TEST_P(ReviewedMerge, AnIntentWhoseSourceMovedIsRefusedByTheMergeItself) {
  const MergeIntent intent{.source_branch = "feature",
                           .target_branch = "main",
                           .source_sha = rev("feature"),
                           .target_sha = rev("main")};
  // Only feature moves; main is still at target_sha and the frozen source commit still exists. The
  // intent therefore gets as far as the merge, which compares the branch tip with the frozen id.
  repo_.git("switch -q feature");
  repo_.commit_file("later.txt", "l\n");
  repo_.git("switch -q main");
  auto refused = recover_merge_intent(repo_.path(), intent);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "The source or destination received new commits after the preview. Refresh and review the merge again.");
}

}  // namespace
}  // namespace qz::git
