/*
 * Runs merge resolution and source repair against real repositories, with a linked worktree on the
 * session branch and main as the base. A target names both branches with their expected heads;
 * preparation starts the merge, reading reports the phase from the index and worktree, and
 * finalizing commits the staged tree if it is the one the caller expects. The tests edit the
 * worktree through a shell between these calls and then read refs back to prove what moved. The
 * two rollback tests use a clean filter to change the repository in the middle of a finalize.
 * Where main is checked after a finalize, it has stayed where it was.
 */
#include "git/resolution/merge_resolution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

#include "git/resolution/merge_head_file.hpp"
#include "git/resolution/merge_resolution_state.hpp"
#include "git/resolution/source_repair.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"

namespace qz::git {
namespace {

using testing::IsOk;
using Phase = MergeResolutionPhase;

// A session worktree on "session" (S) and a base "main" (B) that both
// changed shared.txt; the resolution happens in the session worktree.
class MergeResolution : public ::testing::TestWithParam<std::string> {
 protected:
  // The branch is taken before main's second commit, so both sides rewrite the same single line of
  // shared.txt and the merge has to conflict. The two heads are read last, once both edits are
  // committed.
  MergeResolution() {
    repo_.commit_file("shared.txt", "one\n", "base");
    repo_.git("branch session");
    repo_.commit_file("shared.txt", "base side\n", "base edit");
    worktree_ = holder_.path() / "session";
    repo_.git("worktree add -q " + testing::shell_quote(worktree_.string()) + " session");
    in_session("echo 'session side' > shared.txt && git add shared.txt && git commit -q -m 'session edit'");
    source_ = rev("session").value();
    base_ = rev("main").value();
  }
  void in_session(const std::string& script) const {
    // The redirection is appended to the script, so it binds to the script's last command.
    const std::string command = "cd " + testing::shell_quote(worktree_.string()) + " && " + script + " >/dev/null 2>&1";
    // A fatal assertion returns from this helper alone; the test that called it goes on, with the
    // failure recorded.
    ASSERT_EQ(std::system(command.c_str()), 0) << script;
  }
  std::optional<std::string> rev(const std::string& what) const {
    // A name that does not resolve gives nullopt instead of an error, which is how the tests
    // assert that MERGE_HEAD is absent.
    return git_stdout_trimmed(worktree_, {"rev-parse", "--verify", "--quiet", what});
  }
  // Reads the stored heads at each call, so a test that commits to the session and updates source_
  // gets a target for the new head.
  MergeResolutionTarget target() const {
    return {.source_branch = "session", .source_head = source_, .base_branch = "main", .base_head = base_};
  }

  testing::GitRepo repo_{GetParam()};
  // Holds the linked worktree outside the main checkout, where it cannot show up as an untracked
  // folder.
  testing::ScopedTempDir holder_;
  std::filesystem::path worktree_;
  std::string source_;
  std::string base_;
};

// Commit ids have 40 hex digits under sha1 and 64 under sha256, so code that assumes one length
// fails in one of the runs.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, MergeResolution, ::testing::Values("sha1", "sha256"));

TEST_P(MergeResolution, ConflictsAreResolvedInTheWorktreeAndFinalizedToCompletedByAgent) {
  auto prepared = prepare_merge_resolution_in_worktree(worktree_, target());
  ASSERT_THAT(prepared, IsOk());
  EXPECT_EQ(prepared->phase, Phase::kConflicts);
  EXPECT_EQ(prepared->conflicted_files, std::vector<std::string>{"shared.txt"});
  EXPECT_EQ(prepared->merge_head, base_);

  // The conflict is settled in the index, yet one untracked file is enough to hold the phase at
  // needs-work.
  in_session("echo resolved > shared.txt && git add shared.txt && echo x > stray.txt");
  auto dirty = read_merge_resolution_state(worktree_, target());
  ASSERT_THAT(dirty, IsOk());
  EXPECT_EQ(dirty->phase, Phase::kNeedsWork);
  EXPECT_EQ(dirty->dirty_files, std::vector<std::string>{"stray.txt"});
  in_session("rm stray.txt");
  auto ready = read_merge_resolution_state(worktree_, target());
  ASSERT_THAT(ready, IsOk());
  ASSERT_EQ(ready->phase, Phase::kReadyToFinalize);
  const std::string tree = ready->resolution_tree_sha.value();

  // Main's tree is a real tree, but not the one that was staged. The refusal therefore comes from
  // the mismatch and not from an unknown id, and the session branch must not move.
  MergeResolutionFinalization request{.target = target(), .expected_resolution_tree = rev("main^{tree}").value(),
                                      .message = "  Resolve the merge  "};
  auto wrong_tree = finalize_merge_resolution_in_worktree(worktree_, request);
  ASSERT_FALSE(wrong_tree.has_value());
  EXPECT_EQ(wrong_tree.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(rev("session"), source_);

  request.expected_resolution_tree = tree;
  auto finalized = finalize_merge_resolution_in_worktree(worktree_, request);
  ASSERT_THAT(finalized, IsOk());
  EXPECT_EQ(finalized->phase, Phase::kCompletedByAgent);
  // Parent order matters: the reviewed source comes first and the base second, as if the base had
  // been merged into the session.
  EXPECT_EQ(rev("session^1"), source_);
  EXPECT_EQ(rev("session^2"), base_);
  EXPECT_EQ(rev("session^{tree}"), tree);
  // The padding around the requested message is trimmed before the commit.
  EXPECT_EQ(git_stdout_trimmed(worktree_, {"log", "-1", "--format=%s"}), "Resolve the merge");
  EXPECT_EQ(rev("MERGE_HEAD"), std::nullopt);
  // A clean status prints nothing, and empty output reads as nullopt here.
  EXPECT_EQ(git_stdout_trimmed(worktree_, {"status", "--porcelain"}), std::nullopt);
  EXPECT_EQ(rev("main"), base_);

  // Asked again: the completed state, no second commit.
  const auto head = rev("session");
  auto again = finalize_merge_resolution_in_worktree(worktree_, request);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->phase, Phase::kCompletedByAgent);
  EXPECT_EQ(rev("session"), head);
}

TEST_P(MergeResolution, PreparationRefusesAMovedOrDirtySourceAndSkipsAnIntegratedBase) {
  in_session("echo x > untracked.txt");
  auto dirty = prepare_merge_resolution_in_worktree(worktree_, target());
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error().kind, GitOpErrorKind::kDirtyTree);
  in_session("rm untracked.txt");

  auto stale = target();
  // The parent of the session's tip is a valid commit but no longer the branch head, which is what
  // a source that moved after review looks like.
  stale.source_head = rev("session^").value();
  auto moved = prepare_merge_resolution_in_worktree(worktree_, stale);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "The source branch changed before conflict resolution began.");

  // A base the source already contains: nothing is merged.
  auto integrated = target();
  // This is the commit both branches grew from, so the session contains it already. The branch
  // "older" is pointed at it so that the target's base name and head agree.
  integrated.base_head = rev("session^").value();
  repo_.git("branch -f older " + integrated.base_head);
  integrated.base_branch = "older";
  auto state = prepare_merge_resolution_in_worktree(worktree_, integrated);
  ASSERT_THAT(state, IsOk());
  EXPECT_EQ(state->phase, Phase::kAlreadyIntegrated);
  EXPECT_EQ(rev("MERGE_HEAD"), std::nullopt);
}

TEST_P(MergeResolution, MergeHeadIsClearedOnlyWhenItNamesTheExpectedBase) {
  ASSERT_THAT(prepare_merge_resolution_in_worktree(worktree_, target()), IsOk());
  // The source id is well formed but is not what MERGE_HEAD holds, so the file must survive for
  // the next call to clear.
  auto other = clear_completed_merge_head(worktree_, source_);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind, GitOpErrorKind::kBranchMismatch);
  auto cleared = clear_completed_merge_head(worktree_, base_);
  ASSERT_THAT(cleared, IsOk());
  EXPECT_EQ(rev("MERGE_HEAD"), std::nullopt);
  // Clearing returns the path of the removed file. Restoring needs that path, since a linked
  // worktree keeps its MERGE_HEAD in its own git directory and not under the worktree.
  ASSERT_THAT(restore_merge_head_file(*cleared, base_), IsOk());
  EXPECT_EQ(rev("MERGE_HEAD"), base_);

  // Line ends and blank lines around the one id are accepted; a folder in
  // its place, or bytes that are not UTF-8, are refused and left alone.
  std::ofstream(*cleared, std::ios::binary) << base_ << "\r\n\n";
  EXPECT_THAT(clear_completed_merge_head(worktree_, base_), IsOk());
  // The clear just before has removed the file, which leaves the name free for a folder.
  std::filesystem::create_directory(*cleared);
  auto folder = clear_completed_merge_head(worktree_, base_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "The active merge metadata is not a normal Git file.");
  EXPECT_EQ(folder.error().raw, cleared->string());
  std::filesystem::remove(*cleared);
  std::ofstream(*cleared, std::ios::binary) << "\xff\n";
  EXPECT_EQ(clear_completed_merge_head(worktree_, base_).error().message,
            "Git could not read the active merge metadata.");
  EXPECT_TRUE(std::filesystem::exists(*cleared));
}

// A reviewed source that itself carries conflict markers is repaired
// without a merge: nothing staged needs work, a staged repair is ready, and
// once committed the source reads as repaired.
TEST_P(MergeResolution, MarkersInTheReviewedSourceAreRepairedWithoutAMerge) {
  in_session("printf '<<<<<<< ours\\na\\n=======\\nb\\n>>>>>>> theirs\\n' > broken.txt && git add broken.txt && "
             "git commit -q -m broken");
  // The commit with the markers becomes the reviewed head; with the old value the target would
  // describe a source that has since moved.
  source_ = rev("session").value();
  auto untouched = read_merge_resolution_state(worktree_, target());
  ASSERT_THAT(untouched, IsOk());
  EXPECT_EQ(untouched->phase, Phase::kNeedsWork);

  in_session("echo fixed > broken.txt && git add broken.txt");
  auto staged = read_merge_resolution_state(worktree_, target());
  ASSERT_THAT(staged, IsOk());
  EXPECT_EQ(staged->phase, Phase::kReadyToRepair);
  // The reported tree is the one the index would write now, the value a caller passes back to
  // finalize the repair.
  EXPECT_EQ(staged->resolution_tree_sha, git_stdout_trimmed(worktree_, {"write-tree"}));
  EXPECT_EQ(staged->merge_head, std::nullopt);

  in_session("git commit -q -m repaired");
  // The target still names the commit with the markers, while the branch is one commit further on;
  // the state reports that new tip as the source head.
  auto repaired = read_merge_resolution_state(worktree_, target());
  ASSERT_THAT(repaired, IsOk());
  EXPECT_EQ(repaired->phase, Phase::kSourceRepaired);
  EXPECT_EQ(repaired->source_head, rev("session"));
}

// A source repair whose final proof fails (a stray file appears in the
// worktree once the branch moved: a filter of the user's own on a file git
// hashes at every read, dated in the future, stands in for the program
// that writes it) puts the
// branch back at the reviewed head and keeps the staged repair; without it
// the same repair commits.
// A clean filter stands in for another writer: once the source branch has
// left the reviewed head, it leaves a stray file (the final proof fails) and
// moves the branch on (its move back fails), so the merge record stays gone.
TEST_P(MergeResolution, AFinalProofWhoseRollbackFailsSaysTheMergeRecordWasNotRestored) {
  ASSERT_THAT(prepare_merge_resolution_in_worktree(worktree_, target()), IsOk());
  // A file time in the future is later than the index's own, so git does not trust its cached data
  // and reads the file through the clean filter again.
  in_session("echo resolved > shared.txt && git add shared.txt && touch -d 2100-01-01 shared.txt");
  // Taken before the filter is configured, so that computing the tree cannot set it off.
  const std::string tree = git_stdout_trimmed(worktree_, {"write-tree"}).value();
  const auto branch_file = repo_.path() / ".git" / "refs" / "heads" / "session";
  testing::UserGitConfig user_config;
  // The filter acts once. While the branch is at the source head, it only passes the content on.
  // At the new merge commit it writes the stray file and puts the base id straight into the ref
  // file. After that the branch equals the base, so the second test holds it back. The closing cat
  // keeps the content, and so the tree, unchanged.
  user_config.set("filter.watch.clean", "[ \"$(git rev-parse refs/heads/session)\" = " + source_ +
                                            " ] || { [ \"$(git rev-parse refs/heads/session)\" = " + base_ +
                                            " ] || { echo stray > stray.txt; echo " + base_ + " > " +
                                            testing::shell_quote(branch_file.string()) + "; }; }; cat");
  // Attributes in the shared info folder apply to the linked worktree too, without adding a file
  // that would make it dirty.
  testing::write_text_file(repo_.path() / ".git" / "info" / "attributes", "shared.txt filter=watch\n");
  const MergeResolutionFinalization request{.target = target(), .expected_resolution_tree = tree, .message = "m"};

  auto refused = finalize_merge_resolution_in_worktree(worktree_, request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kUnknown);
  EXPECT_EQ(refused.error().message,
            "The merge resolution did not pass its final proof and could not be fully restored. The base branch was "
            "not changed.");
  const std::string& raw = refused.error().raw;
  const auto restore = raw.find("; restore: ");
  ASSERT_NE(restore, std::string::npos) << raw;
  // The rollback text is repeated in brackets after the restore text: for "P; rollback: R;
  // restore: ..." the end must be "(R)". The 12 is the length of "; rollback: ", so the cut starts
  // at R and stops where "; restore: " begins.
  EXPECT_EQ(raw.substr(restore), "; restore: The source ref rollback failed; merge metadata was not restored. (" +
                                     raw.substr(raw.find("; rollback: ") + 12, restore - raw.find("; rollback: ") - 12) +
                                     ")")
      << raw;
  EXPECT_EQ(rev("MERGE_HEAD"), std::nullopt);
  EXPECT_EQ(rev("main"), base_);
}

TEST_P(MergeResolution, ASourceRepairThatFailsItsFinalProofRestoresTheBranch) {
  in_session("printf '<<<<<<< ours\\na\\n=======\\nb\\n>>>>>>> theirs\\n' > broken.txt && git add broken.txt && "
             "git commit -q -m broken");
  source_ = rev("session").value();
  in_session("echo fixed > broken.txt && git add broken.txt && touch -d 2100-01-01 shared.txt");
  const std::string tree = git_stdout_trimmed(worktree_, {"write-tree"}).value();
  testing::UserGitConfig user_config;
  // Unlike the filter in the test above, this one leaves the ref alone, so the move back to the
  // reviewed head can succeed.
  user_config.set("filter.watch.clean", "[ \"$(git rev-parse refs/heads/session)\" = " + source_ +
                                            " ] || echo stray > stray.txt; cat");
  const auto attributes = repo_.path() / ".git" / "info" / "attributes";
  testing::write_text_file(attributes, "shared.txt filter=watch\n");
  const SourceRepairRequest request{.target = target(), .expected_repair_tree = tree, .message = " repair "};

  auto refused = finalize_source_repair_commit(worktree_, request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kUnknown);
  EXPECT_EQ(refused.error().message,
            "The source repair did not pass its final proof, so the source branch was restored. The staged repair "
            "remains available; the base branch was not changed.");
  EXPECT_EQ(rev("session"), source_);
  EXPECT_EQ(git_stdout_trimmed(worktree_, {"write-tree"}), tree);
  EXPECT_EQ(rev("main"), base_);

  // Without the attribute no file uses the filter any more, and the stray file has to go because
  // it would still make the worktree dirty. The same request then works, as the head and the
  // staged tree are what they were.
  std::filesystem::remove(attributes);
  std::filesystem::remove(worktree_ / "stray.txt");
  auto repaired = finalize_source_repair_commit(worktree_, request);
  ASSERT_THAT(repaired, IsOk());
  EXPECT_EQ(repaired->previous_source_head, source_);
  EXPECT_EQ(rev("session"), repaired->source_head);
  EXPECT_EQ(rev("session^"), source_);
  EXPECT_EQ(rev("session^{tree}"), tree);
}

}  // namespace
}  // namespace qz::git
