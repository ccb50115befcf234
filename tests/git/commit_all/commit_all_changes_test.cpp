/*
 * Exercises the commit of a whole working tree and the saving of a reviewed checkpoint against
 * real temporary repositories. The tests take commit and tree ids before the call, then ask git
 * itself for the result, so the returned values are checked against the repository and not only
 * against each other. A successful commit hands back an undo token, which one test feeds to the
 * undo operation. Refusals are checked to leave HEAD and the index alone. The suite runs once per
 * object format.
 */
#include "git/commit_all/commit_all_changes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/undo/undo_git_operation.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

// Members are built in declaration order: env_ reads the path of home_, and repo_ is created once
// the variable is set. Moving home_ below env_ would read an unbuilt object.
class CommitAllChanges : public ::testing::TestWithParam<std::string> {
 protected:
  // An empty output comes back as nullopt, so a clean status is compared with nullopt and not with
  // "".
  std::optional<std::string> run(const GitArgs& args) const { return git_stdout_trimmed(repo_.path(), args); }
  // The hook leaves a file "<name>-ran" in the git directory and succeeds, so it records its run
  // without stopping the commit. Git skips a hook that is not executable, hence the permissions.
  void install_hook(const std::string& name) const {
    const auto hook = repo_.path() / ".git/hooks" / name;
    repo_.write(".git/hooks/" + name, "#!/bin/sh\ntouch \"$(git rev-parse --git-dir)/" + name + "-ran\"\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  }
  // Looks for the file the installed hook touches. Nothing removes it, so one run stays visible
  // for the rest of the test.
  bool hook_ran(const std::string& name) const { return std::filesystem::exists(repo_.path() / ".git" / (name + "-ran")); }

  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  testing::GitRepo repo_{GetParam()};
};

TEST_P(CommitAllChanges, TheFirstCommitTakesEverythingRunsTheUsersHooksAndCannotBeUndone) {
  repo_.write("a.txt", "a\n");
  install_hook("pre-commit");
  auto first = commit_all_changes(repo_.path(), "  Start \n");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->message, "Committed on \"main\". Nothing was merged.");
  ASSERT_TRUE(first->undo.has_value());
  // A first commit has no parent to go back to: the previous id is empty and the token is marked
  // not undoable, yet it still names the new commit as the expected one.
  EXPECT_EQ(first->undo->prev_sha, "");
  EXPECT_FALSE(first->undo->undoable);
  EXPECT_EQ(first->undo->expected_sha, run({"rev-parse", "HEAD"}));
  EXPECT_EQ(run({"log", "-1", "--format=%s"}), "Start");
  EXPECT_TRUE(hook_ran("pre-commit"));
}

// With a parent commit present the hooks stay silent, unlike in the first commit. The setup mixes
// an edit, a new file in a new folder, a deletion and an already staged file, so each kind of
// change must reach the tree.
TEST_P(CommitAllChanges, CommitsExactlyTheAddAllTreeWithoutHooksAndTheTokenUndoesIt) {
  repo_.commit_file("a.txt", "a\n");
  repo_.commit_file("gone.txt", "g\n");
  const auto before = run({"rev-parse", "HEAD"}).value();
  repo_.write("a.txt", "changed\n");
  repo_.write("new/file.txt", "new\n");
  std::filesystem::remove(repo_.path() / "gone.txt");
  repo_.write("staged.txt", "staged\n");
  repo_.git("add staged.txt");
  install_hook("pre-commit");
  install_hook("commit-msg");
  // Computed before the commit from the same "add -A". Equal tree ids later mean equal paths,
  // modes and contents, the removal of gone.txt included.
  const auto expected_tree = write_head_tree_index(repo_.path(), {"add", "-A"});

  auto committed = commit_all_changes(repo_.path(), "Everything");
  ASSERT_THAT(committed, IsOk());
  EXPECT_EQ(committed->message, "Committed on \"main\". Nothing was merged.");
  EXPECT_EQ(run({"rev-parse", "HEAD^{tree}"}), expected_tree);
  // The old HEAD is the direct parent, so exactly one commit was put on top.
  EXPECT_EQ(run({"rev-parse", "HEAD^"}), before);
  // The index keeps the stat data of a file the commit did not change, so
  // the next status need not hash it again.
  EXPECT_THAT(run({"ls-files", "--debug", "--", "staged.txt"}).value_or(""), ::testing::Not(::testing::HasSubstr("ctime: 0:0")));
  EXPECT_EQ(run({"status", "--porcelain"}), std::nullopt);  // index and files agree with the commit
  EXPECT_FALSE(hook_ran("pre-commit"));
  EXPECT_FALSE(hook_ran("commit-msg"));
  ASSERT_TRUE(committed->undo.has_value());
  EXPECT_EQ(committed->undo->prev_sha, before);
  EXPECT_TRUE(committed->undo->undoable);
  EXPECT_EQ(committed->new_sha, run({"rev-parse", "HEAD"}));

  // Undoing moves the branch back but keeps the work: new/file.txt is still on disk afterwards.
  auto undone = undo_git_operation(repo_.path(), *committed->undo);
  ASSERT_THAT(undone, IsOk());
  EXPECT_EQ(run({"rev-parse", "HEAD"}), before);
  EXPECT_EQ(testing::read_text_file(repo_.path() / "new/file.txt"), "new\n");
}

TEST_P(CommitAllChanges, RefusesBeforeWritingAnything) {
  // arrange runs after a base commit of a.txt, so a case with an empty arrange has a clean tree.
  struct Case {
    const char* name;
    std::function<void(const testing::GitRepo&)> arrange;
    const char* message;
    GitOpErrorKind kind;
    const char* text;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"blank message", [](const auto& r) { r.write("a.txt", "x\n"); }, "   ", GitOpErrorKind::kInvalidName,
       "Add a short note about what you changed.", {}},
      {"clean tree", [](const auto&) {}, "m", GitOpErrorKind::kNothingToCommit, "There's nothing new to commit.", {}},
      {"new conflict markers", [](const auto& r) { r.write("c.txt", "<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n"); },
       "m", GitOpErrorKind::kMergeConflict,
       "The commit still contains newly added conflict markers. Resolve them before committing.", {"c.txt"}},
      {"detached HEAD", [](const auto& r) {
         r.git("switch -q --detach");
         r.write("a.txt", "x\n");
       }, "m", GitOpErrorKind::kDetachedHead, "Switch to a branch before committing. Nothing was committed or merged.", {}},
      // The marker scan runs beside the later checks; its refusal still comes first.
      {"conflict markers on a detached HEAD", [](const auto& r) {
         // Two refusals apply here. The kind and the listed c.txt show that the markers win over
         // the detached HEAD.
         r.git("switch -q --detach");
         r.write("c.txt", "<<<<<<< ours\na\n=======\nb\n>>>>>>> theirs\n");
       }, "m", GitOpErrorKind::kMergeConflict,
       "The commit still contains newly added conflict markers. Resolve them before committing.", {"c.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository for each case keeps a detached HEAD or stray file from reaching the next
    // one.
    testing::GitRepo repo(GetParam());
    repo.commit_file("a.txt", "a\n");
    c.arrange(repo);
    const auto head = git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD"});
    // write-tree gives the id of the tree the index would commit. The same id after the refusal
    // means that nothing was staged.
    const auto index = git_stdout_trimmed(repo.path(), {"write-tree"});
    auto refused = commit_all_changes(repo.path(), c.message);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().message, c.text);
    EXPECT_EQ(refused.error().files, c.files);
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git_stdout_trimmed(repo.path(), {"write-tree"}), index);
  }
}

TEST_P(CommitAllChanges, ARepeatedCheckpointIsRecognisedNotCommittedTwice) {
  repo_.commit_file("a.txt", "a\n");
  repo_.write("b.txt", "b\n");
  // The request pins the reviewed state by three ids: HEAD, the staged tree and the tree of the
  // full working copy.
  const ReviewedCheckpointRequest request{.worktree = repo_.path(),
                                          .branch = "main",
                                          .expected_head = run({"rev-parse", "HEAD"}).value(),
                                          .expected_index_tree = run({"write-tree"}).value(),
                                          .expected_worktree_tree = *write_head_tree_index(repo_.path(), {"add", "-A"}),
                                          .message = "Checkpoint"};
  auto saved = save_reviewed_source_checkpoint(request);
  ASSERT_THAT(saved, IsOk());
  EXPECT_EQ(saved->message, "Reviewed source committed on \"main\". Nothing was merged.");
  // The first save moved HEAD, so expected_head is now the parent of the checkpoint. The same
  // request is answered with the existing commit instead of an error.
  auto repeated = save_reviewed_source_checkpoint(request);
  ASSERT_THAT(repeated, IsOk());
  EXPECT_EQ(repeated->message, "Reviewed source commit on \"main\" was recovered. Nothing was merged.");
  EXPECT_EQ(repeated->new_sha, saved->new_sha);
  // The base commit and one checkpoint; a second checkpoint would make it 3.
  EXPECT_EQ(run({"rev-list", "--count", "HEAD"}), "2");
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git/HEAD.lock"));
}

TEST_P(CommitAllChanges, ACheckpointRefusesStagedChangesThatMovedAfterReview) {
  repo_.commit_file("a.txt", "a\n");
  repo_.write("b.txt", "b\n");
  ReviewedCheckpointRequest request{.worktree = repo_.path(),
                                    .branch = "main",
                                    .expected_head = run({"rev-parse", "HEAD"}).value(),
                                    .expected_index_tree = run({"write-tree"}).value(),
                                    .expected_worktree_tree = *write_head_tree_index(repo_.path(), {"add", "-A"}),
                                    .message = "Checkpoint"};
  // Staging b.txt leaves HEAD and the file contents as they were and changes only the index tree,
  // so the refusal can come only from that comparison.
  repo_.git("add b.txt");
  auto refused = save_reviewed_source_checkpoint(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(refused.error().message,
            "The staged source changes moved after the handover was generated. Regenerate it before continuing.");

  // 39 digits is one short of a SHA-1 id and 25 short of a SHA-256 id, so both formats refuse it.
  // The index is still moved here, which shows that the id is checked before the staged tree.
  request.expected_head = std::string(39, 'a');
  EXPECT_EQ(save_reviewed_source_checkpoint(request).error().message,
            "The expected source HEAD is not a complete Git commit ID.");
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, CommitAllChanges, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
