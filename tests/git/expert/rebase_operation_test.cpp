/*
 * Rebases a real sha256 repository through the preview, start and skip calls. A preview records
 * the branch, target and commits that were reviewed, and start compares them with the repository
 * again before it changes anything. When a rebase stops on a conflict, start returns an error but
 * leaves the rebase in progress; the sequencer state then supplies the proof that skip needs.
 */
#include "git/expert/rebase_operation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "git/expert/expert_guards.hpp"
#include "git/expert/sequence_commands.hpp"
#include "git/expert/sequencer_state.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::git_line;

// The fixture ends with topic checked out, because the rebase acts on the current branch. Each
// commit adds a file of its own, so the rebase runs without conflict unless a test adds one.
class Rebase : public ::testing::Test {
 protected:
  // topic: three commits ahead of base; main: one commit of its own.
  void SetUp() override {
    repo_.commit_file("shared.txt", "base\n", "base");
    repo_.git("checkout -q -b topic");
    repo_.commit_file("one.txt", "1\n", "topic one");
    repo_.commit_file("two.txt", "2\n", "topic two");
    repo_.commit_file("three.txt", "3\n", "topic three");
    repo_.git("checkout -q main");
    repo_.commit_file("main.txt", "m\n", "main side");
    repo_.git("checkout -q topic");
  }

  // The oid is read at the time of the call, so a preview built from it goes stale once main
  // moves.
  ExpertRefTarget main_target() { return {ExpertRefKind::kLocalBranch, "main", git_line(repo_, "rev-parse main")}; }

  // Members are built in this order: env_ needs the path of home_, and the variable is set before
  // the repository is created.
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_{"sha256"};
};

// Fewer commits than the branch holds: the oldest ones; a start compares
// with the whole list, so that preview is refused and one that shows every
// commit starts.
TEST_F(Rebase, PreviewWithASmallerLimitListsTheOldestAndCannotStart) {
  auto preview = build_rebase_preview(repo_.path(), main_target(), 2);
  ASSERT_TRUE(preview.has_value()) << preview.error().message;
  ASSERT_EQ(preview->commits.size(), 2u);
  EXPECT_EQ(preview->commits[0].subject, "topic one");
  EXPECT_EQ(preview->commits[1].subject, "topic two");
  EXPECT_TRUE(preview->commits_truncated);
  // The limit cuts only the commit list. All three changed files are shown although "topic three"
  // is not listed.
  EXPECT_EQ(preview->files.size(), 3u);
  EXPECT_EQ(preview->branch, "topic");
  EXPECT_FALSE(preview->protected_branch);
  EXPECT_EQ(start_git_rebase(repo_.path(), *preview).error(), stale_review_error("rebase preview"));

  // The limit now equals the number of commits, which does not count as truncated.
  preview = build_rebase_preview(repo_.path(), main_target(), 3);
  ASSERT_TRUE(preview.has_value()) << preview.error().message;
  EXPECT_FALSE(preview->commits_truncated);
  auto started = start_git_rebase(repo_.path(), *preview);
  ASSERT_TRUE(started.has_value()) << started.error().message << " " << started.error().raw;
  EXPECT_EQ(started->message, "Rebased branch 'topic' onto 'main'.");
  EXPECT_EQ(started->branch, "topic");
  // Three steps back from the new tip is main itself, so all three commits were replayed directly
  // on top of it.
  EXPECT_EQ(git_line(repo_, "rev-parse HEAD~3"), git_line(repo_, "rev-parse main"));
  EXPECT_EQ(started->new_sha, git_line(repo_, "rev-parse HEAD"));
}

TEST_F(Rebase, StartRefusesWhatMovedAndProtectedBranches) {
  auto preview = build_rebase_preview(repo_.path(), main_target(), 200);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->commits.size(), 3u);
  EXPECT_FALSE(preview->commits_truncated);

  // Target moved.
  repo_.git("branch -f main main~1");
  EXPECT_EQ(start_git_rebase(repo_.path(), *preview).error(), stale_review_error("selected Git ref"));
  // Puts main back on the reviewed commit, so that the next refusal can come only from the
  // protection check.
  repo_.git("branch -f main " + preview->onto.oid);

  // A remote whose default branch is topic protects it.
  GitRepo remote;
  // The remote is never fetched. Writing the tracking ref and origin/HEAD by hand is enough to
  // make topic the remote's default branch.
  repo_.git("remote add origin " + testing::shell_quote(remote.path().string()));
  repo_.git("update-ref refs/remotes/origin/topic HEAD");
  repo_.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/topic");
  // The preview was built before the remote existed, so start has to look up the protection itself
  // instead of relying on what the preview says.
  auto refused = start_git_rebase(repo_.path(), *preview);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            build_git_failure(GitOpErrorKind::kProtectedBranch,
                              "Branch 'topic' is protected. Create a separate branch before rebasing.",
                              "protected branch rebase refused"));
  // The branch still sits on the old merge base: the refusal came before any rewriting.
  EXPECT_EQ(git_line(repo_, "rev-parse HEAD~3"), preview->merge_base_oid);
}

// A rebase stopped on a conflict: skip drops the step and finishes.
TEST_F(Rebase, ConflictThenSkip) {
  repo_.git("checkout -q main");
  // Both branches now add one.txt with different content, so replaying "topic one", the first
  // step, must conflict.
  repo_.commit_file("one.txt", "main's own\n", "main one");
  repo_.git("checkout -q topic");
  auto preview = build_rebase_preview(repo_.path(), main_target(), 10);
  ASSERT_TRUE(preview.has_value());
  auto stopped = start_git_rebase(repo_.path(), *preview);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(stopped.error().message, "Git couldn't start the rebase operation. Review the current state before retrying.");
  EXPECT_EQ(stopped.error().files, std::vector<std::string>{"one.txt"});

  auto state = read_git_sequencer_state(repo_.path());
  // Both parts are checked because the proof is dereferenced below; it is present only while an
  // operation is under way, as the empty state at the end shows.
  ASSERT_TRUE(state.has_value() && state->proof.has_value());
  EXPECT_EQ(state->kind, GitSequencerKind::kRebase);
  auto skipped = skip_git_sequence(repo_.path(), *state->proof);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().raw;
  EXPECT_EQ(skipped->message, "Skipped the reviewed rebase step.");
  EXPECT_EQ(skipped->branch, "topic");
  // Newest first. The two remaining commits were replayed after "topic one" was dropped, so one
  // skip call finished the whole rebase.
  EXPECT_EQ(git_line(repo_, "log -2 --format=%s"), "topic three\ntopic two");
  EXPECT_THAT(read_git_sequencer_state(repo_.path()), testing::HasValue(GitSequencerState{}));
}

}  // namespace
}  // namespace qz::git
