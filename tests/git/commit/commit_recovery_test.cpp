/*
 * Covers the steps that take back a commit after a hook staged more than was reviewed: setting the
 * branch back, restoring the saved index and reporting how both went. The report is built from two
 * results and checked without a repository. The other two steps run in a real one after the branch
 * or the index has moved on, where they must refuse and leave things as they are.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/commit/commit_recovery.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(CommitRecovery, HookReportMessagesAndRawLines) {
  // A result without a value stands for success here; the text of a failed one appears in the
  // report after "failed: ".
  const Result<void, std::string> done{};
  const Result<void, std::string> failed = fail(std::string("boom"));
  // The cases are the four combinations of the two steps. The user is sent to HEAD when the branch
  // was not set back, and to the staged files when the index was not restored.
  const std::tuple<bool, bool, std::string> cases[] = {
      {true, true,
       "A Git hook staged additional files after review. The commit was rolled back and your exact staged selection "
       "was restored. Review the hook changes, then commit again."},
      {true, false,
       "A Git hook staged additional files after review. The commit was rolled back, but Git could not restore your "
       "previous staged selection. Review staged files before continuing."},
      {false, true,
       "A Git hook staged additional files after review. Git could not safely roll back the new commit, but your "
       "previous staged selection was restored. Inspect HEAD before continuing."},
      {false, false,
       "A Git hook staged additional files after review, and automatic recovery was incomplete. Inspect HEAD and "
       "staged files before continuing."},
  };
  for (const auto& [rolled_back, restored, message] : cases) {
    // The missing second argument stands for a committed tree that could not be read; the report
    // is still made and shows a placeholder in that line.
    const auto report = report_hook_staged_files("aaa", std::nullopt, rolled_back ? done : failed,
                                                 restored ? done : failed);
    EXPECT_EQ(report.kind, GitOpErrorKind::kStalePreview);
    EXPECT_EQ(report.message, message);
    EXPECT_TRUE(report.files.empty());
    // With a good rollback and a failed restore, for example, the last two lines read "ref
    // rollback: restored" and "index restore: failed: boom".
    EXPECT_EQ(report.raw, std::string("reviewed index tree: aaa\ncommitted tree: <unavailable>\nref rollback: ") +
                              (rolled_back ? "restored" : "failed: boom") +
                              "\nindex restore: " + (restored ? "restored" : "failed: boom"));
  }
}

class CommitRecoverySteps : public ::testing::TestWithParam<std::string> {
 protected:
  testing::GitRepo repo_{GetParam()};

  // With --verify, rev-parse fails when there is no commit instead of printing the word HEAD,
  // which could be mistaken for an id.
  std::optional<std::string> head() const { return git_stdout_trimmed(repo_.path(), {"rev-parse", "--verify", "HEAD"}); }
};

TEST_P(CommitRecoverySteps, RollbackAndRestoreRefuseWhatMovedMeanwhile) {
  repo_.commit_file("a.txt", "one\n");
  const auto first = head();
  repo_.commit_file("a.txt", "two\n");
  const auto second = head();
  repo_.commit_file("a.txt", "three\n");

  // main no longer holds `second`: the exact-SHA guard leaves it alone.
  auto moved = roll_back_commit_ref(repo_.path(), "refs/heads/main", first, second);
  ASSERT_FALSE(moved.has_value());
  // The refusal alone would not prove that the branch stayed; this shows it was not set back to
  // the first commit in spite of it.
  EXPECT_NE(head(), first);
  // Without the SHA of the new commit there is no value to compare the branch with, so moving it
  // could discard someone else's commit.
  EXPECT_THAT(roll_back_commit_ref(repo_.path(), "refs/heads/main", first, std::nullopt),
              HasError("Git reported a successful commit, but its new commit SHA could not be read; no ref was "
                       "moved."));
  // The missing ref name means HEAD was detached before the commit, while it is on main now. Main
  // was not the commit's starting point, so it must not be moved.
  EXPECT_THAT(roll_back_commit_ref(repo_.path(), std::nullopt, first, head()),
              HasError("HEAD changed from detached to symbolic during the commit; no ref was moved."));

  // A leftover index.lock (a git that was stopped): an index that still
  // holds the snapshot needs nothing; one that moved is not written past the
  // lock, which is named, and kept.
  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  repo_.write(".git/index.lock", "");
  EXPECT_THAT(restore_git_index(*snapshot), IsOk());
  // The lock has to go before git add, which could not write the index otherwise, and is put back
  // afterwards for the second restore.
  std::filesystem::remove(repo_.path() / ".git/index.lock");
  repo_.write("b.txt", "b\n");
  repo_.git("add b.txt");
  repo_.write(".git/index.lock", "");
  auto restored = restore_git_index(*snapshot);
  ASSERT_FALSE(restored.has_value());
  EXPECT_NE(restored.error().find((repo_.path() / ".git/index.lock").string()), std::string::npos) << restored.error();
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / ".git/index.lock"));
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, CommitRecoverySteps, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
