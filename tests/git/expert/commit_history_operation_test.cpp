/*
 * Runs cherry-picks and reverts in real repositories: a preview is taken first, then executed, and
 * the resulting commit, refusal or stopped sequence is compared with what Git itself reports. The
 * preview carries the HEAD it was made on, so it stops being usable once HEAD moves. When a pick
 * stops on a conflict, control passes to the sequencer functions, which take a proof of the state
 * the caller last saw. That proof goes out of date as soon as the index changes, so it has to be
 * read again after staging.
 */
#include "git/expert/commit_history_operation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "git/changes/change_list.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/expert/sequence_commands.hpp"
#include "git/expert/sequencer_state.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::git_line;

class CommitHistory : public ::testing::Test {
 protected:
  // main: base; topic: "topic change" to conflict.txt and a new file.
  void SetUp() override {
    // This commit is the common ancestor of both branches. A later edit of the same line on main
    // then conflicts with the one on topic.
    repo_.commit_file("conflict.txt", "base\n", "base");
    repo_.git("checkout -q -b topic");
    // The order of these two commits matters: `topic~1` names the change to conflict.txt, which
    // can conflict, and `topic` names the added file, which applies cleanly.
    repo_.commit_file("conflict.txt", "topic\n", "topic change");
    repo_.commit_file("topic.txt", "t\n", "topic file");
    // Picks land on the branch that is checked out, so the tests start from main.
    repo_.git("checkout -q main");
  }

  // A failed preview is recorded without ending the test, and an empty preview is returned,
  // because a fatal assertion can't be used in a function that returns a value. The error text is
  // read only when the expectation fails.
  CommitHistoryPreview preview(const std::string& commit, CommitHistoryOperation operation) {
    auto made = preview_commit_history_operation(repo_.path(), commit, operation);
    EXPECT_TRUE(made.has_value()) << made.error().message;
    return made.value_or(CommitHistoryPreview{});
  }

  // Reads the state anew on every call, so call it after the last change to the index. Without a
  // sequence in progress it records a failure and returns an empty proof.
  GitSequencerProof sequencer_proof() {
    auto state = read_git_sequencer_state(repo_.path());
    EXPECT_TRUE(state.has_value() && state->proof.has_value());
    return state.has_value() && state->proof ? *state->proof : GitSequencerProof{};
  }

  // Must stay declared before env_, whose initializer reads this path. Destruction runs in
  // reverse, so the variable is dealt with before the folder goes.
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_{"sha256"};
};

TEST_F(CommitHistory, CherryPickCommitsOnTheReviewedHeadWithAnUndoToken) {
  const std::string head = git_line(repo_, "rev-parse HEAD");
  const std::string picked = git_line(repo_, "rev-parse topic");
  // Twelve digits of a 64-digit id go in; the preview must hand back the full id.
  const CommitHistoryPreview reviewed = preview(picked.substr(0, 12), CommitHistoryOperation::kCherryPick);
  EXPECT_EQ(reviewed.commit.oid, picked);
  EXPECT_EQ(reviewed.commit.subject, "topic file");
  EXPECT_EQ(reviewed.files, (std::vector<ExpertFileSummary>{{"A", "topic.txt", std::nullopt}}));
  EXPECT_FALSE(reviewed.merge_commit);
  EXPECT_EQ(reviewed.branch, "main");
  EXPECT_EQ(reviewed.expected_head_sha, head);

  // The other command's preview is refused before anything else.
  auto crossed = execute_commit_history_operation(repo_.path(), reviewed, CommitHistoryOperation::kRevert);
  ASSERT_FALSE(crossed.has_value());
  EXPECT_EQ(crossed.error(), stale_review_error("revert preview"));

  // The refused revert left HEAD where it was, so the same preview is still good here.
  auto picked_result = execute_commit_history_operation(repo_.path(), reviewed, CommitHistoryOperation::kCherryPick);
  ASSERT_TRUE(picked_result.has_value()) << picked_result.error().message << picked_result.error().raw;
  const std::string new_head = git_line(repo_, "rev-parse HEAD");
  EXPECT_EQ(picked_result->message, "Cherry-picked commit " + picked.substr(0, 10) + " on branch 'main'.");
  EXPECT_EQ(picked_result->new_sha, new_head);
  // The old head as direct parent shows that exactly one commit was added.
  EXPECT_EQ(git_line(repo_, "rev-parse HEAD^"), head);
  ASSERT_TRUE(picked_result->undo.has_value());
  // The token holds both ends of the move: the HEAD from before the pick and the one it produced.
  EXPECT_EQ(picked_result->undo->prev_sha, head);
  EXPECT_EQ(picked_result->undo->expected_sha, new_head);
  EXPECT_TRUE(picked_result->undo->undoable);

  // The same preview again: HEAD moved.
  auto again = execute_commit_history_operation(repo_.path(), reviewed, CommitHistoryOperation::kCherryPick);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, GitOpErrorKind::kStalePreview);
}

TEST_F(CommitHistory, RefusalsBeforeGitRuns) {
  EXPECT_EQ(preview_commit_history_operation(repo_.path(), "abc12", CommitHistoryOperation::kRevert).error(),
            build_git_failure(GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", "abc12"));

  // main has not moved since topic branched off, so without --no-ff Git would fast-forward and
  // there would be no commit with two parents.
  repo_.git("merge -q --no-ff -m merged topic");
  const CommitHistoryPreview merge = preview(git_line(repo_, "rev-parse HEAD"), CommitHistoryOperation::kRevert);
  EXPECT_TRUE(merge.merge_commit);
  EXPECT_EQ(merge.commit.parent_oids.size(), 2u);
  // A merge commit can be previewed, but reverting it needs a choice of parent, so the refusal
  // comes only at execution.
  auto refused = execute_commit_history_operation(repo_.path(), merge, CommitHistoryOperation::kRevert);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kInvalidName);
  EXPECT_EQ(refused.error().raw, "merge commit selected without a mainline parent");

  // A dirty tree previews, but does not execute.
  repo_.write("dirty.txt", "d\n");
  // topic is an ordinary commit with one parent, so the merge refusal can't apply and the
  // untracked file is what blocks the run.
  const CommitHistoryPreview dirty = preview(git_line(repo_, "rev-parse topic"), CommitHistoryOperation::kRevert);
  auto blocked = execute_commit_history_operation(repo_.path(), dirty, CommitHistoryOperation::kRevert);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(blocked.error().files, std::vector<std::string>{"dirty.txt"});
}

// A post-commit hook that commits again moves HEAD past the picked commit:
// reported, not undone.
TEST_F(CommitHistory, HookCommittingAgainIsReported) {
  const std::string head = git_line(repo_, "rev-parse HEAD");
  // The hook's own commit triggers the hook again, so the marker file is created before that
  // commit to end the recursion. It lies under .git, where it doesn't make the working tree dirty.
  repo_.write(".git/hooks/post-commit",
              "#!/bin/sh\n[ -f .git/hook-ran ] && exit 0\ntouch .git/hook-ran\n"
              "git commit -q --allow-empty -m 'from the hook'\n");
  // Git ignores a hook that is not executable.
  std::filesystem::permissions(repo_.path() / ".git/hooks/post-commit", std::filesystem::perms::owner_all);
  const CommitHistoryPreview reviewed = preview(git_line(repo_, "rev-parse topic"), CommitHistoryOperation::kCherryPick);
  auto result = execute_commit_history_operation(repo_.path(), reviewed, CommitHistoryOperation::kCherryPick);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(result.error().message,
            "Git hooks changed the reviewed history operation. Inspect the resulting branch before continuing.");
  // The history is now head, picked commit, hook commit. The parent of HEAD is therefore the
  // picked commit, HEAD~1, and not the reviewed head.
  EXPECT_EQ(result.error().raw, "expected parent " + head + ", found Some(\"" +
                                    git_line(repo_, "rev-parse HEAD~1") + "\")");
  EXPECT_EQ(git_line(repo_, "log -1 --format=%s"), "from the hook");
}

// A conflicting cherry-pick is shown in the sequencer state; continue is
// refused with the proof read before staging, and runs with the one read
// after; skip outside a rebase is refused; abort restores.
TEST_F(CommitHistory, ConflictContinueSkipAndAbort) {
  // The same line now goes from "base" to "main" here and from "base" to "topic" in topic~1, so
  // Git can't merge the two.
  repo_.commit_file("conflict.txt", "main\n", "main side");
  const std::string head = git_line(repo_, "rev-parse HEAD");
  const CommitHistoryPreview reviewed =
      preview(git_line(repo_, "rev-parse topic~1"), CommitHistoryOperation::kCherryPick);
  auto stopped = execute_commit_history_operation(repo_.path(), reviewed, CommitHistoryOperation::kCherryPick);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(stopped.error().message,
            "Git couldn't apply the cherry-pick operation. Review the current state before retrying.");
  EXPECT_EQ(stopped.error().files, std::vector<std::string>{"conflict.txt"});

  auto state = read_git_sequencer_state(repo_.path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->kind, GitSequencerKind::kCherryPick);
  EXPECT_EQ(state->conflicted_files, std::vector<std::string>{"conflict.txt"});
  // Taken while conflict.txt is still unmerged, and kept to serve as the outdated proof further
  // down.
  const GitSequencerProof conflicted = sequencer_proof();

  // Nothing has changed since the proof was read, so this refusal is about the unmerged entry and
  // not about staleness.
  auto unresolved = continue_git_sequence(repo_.path(), conflicted);
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error(), build_git_failure(GitOpErrorKind::kMergeConflict,
                                                  "Resolve and stage every conflicted file before continuing.",
                                                  "unmerged index entries remain", {"conflict.txt"}));
  // The refused continue changed nothing, so the proof still holds and the kind of sequence is
  // what rules out skipping.
  auto skipped = skip_git_sequence(repo_.path(), conflicted);
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().kind, GitOpErrorKind::kInvalidName);
  EXPECT_EQ(skipped.error().raw, "active sequencer: CherryPick");

  repo_.write("conflict.txt", "resolved\n");
  repo_.git("add conflict.txt");
  // Staging removed the unmerged entry, which leaves the outdated proof as the only reason to
  // refuse.
  auto stale = continue_git_sequence(repo_.path(), conflicted);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), stale_review_error("in-progress Git operation"));

  // Abort with the fresh proof puts everything back.
  auto aborted = abort_git_sequence(repo_.path(), sequencer_proof());
  ASSERT_TRUE(aborted.has_value()) << aborted.error().raw;
  EXPECT_EQ(aborted->message, "Aborted the pending cherry-pick operation.");
  // With HEAD back at the reviewed commit, the same preview can be executed a second time below.
  EXPECT_EQ(aborted->new_sha, head);
  EXPECT_EQ(testing::read_text_file(repo_.path() / "conflict.txt"), "main\n");
  // A default-constructed state means that no sequence is in progress.
  EXPECT_THAT(read_git_sequencer_state(repo_.path()), testing::HasValue(GitSequencerState{}));

  // Again, this time continued after staging and reading again.
  ASSERT_FALSE(execute_commit_history_operation(repo_.path(), reviewed, CommitHistoryOperation::kCherryPick));
  repo_.write("conflict.txt", "resolved\n");
  repo_.git("add conflict.txt");
  auto continued = continue_git_sequence(repo_.path(), sequencer_proof());
  ASSERT_TRUE(continued.has_value()) << continued.error().raw;
  EXPECT_EQ(continued->message, "Completed the pending cherry-pick operation.");
  EXPECT_EQ(continued->branch, "main");
  EXPECT_EQ(git_line(repo_, "rev-parse HEAD^"), head);
  // Continuing keeps the subject of the picked commit.
  EXPECT_EQ(git_line(repo_, "log -1 --format=%s"), "topic change");
  // The sequence is finished, and an old proof is still answered as stale.
  EXPECT_EQ(abort_git_sequence(repo_.path(), conflicted).error(), stale_review_error("in-progress Git operation"));
}

}  // namespace
}  // namespace qz::git
