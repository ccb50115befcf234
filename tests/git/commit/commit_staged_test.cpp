/*
 * Runs commit_staged in real temporary repositories and checks the commit, its undo token and what
 * remains after a refusal. A request names the HEAD and the index tree that were reviewed, and the
 * commit goes ahead only while both still match. The fixture reads the two when it builds a
 * request, so a request has to be built after staging. The hook tests compare the index file byte
 * for byte, because a refused commit must leave the staged selection exactly as it was.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/changes/state_proof.hpp"
#include "git/commit/commit_staged.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::HasError;
using testing::IsOk;
using testing::read_text_file;

class CommitStaged : public ::testing::TestWithParam<std::string> {
 protected:
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  testing::GitRepo repo_{GetParam()};

  std::optional<std::string> head() const { return git_stdout_trimmed(repo_.path(), {"rev-parse", "--verify", "HEAD"}); }
  std::string index_identity() const { return *read_index_tree_identity(repo_.path()); }
  std::string index_bytes() const { return read_text_file(repo_.path() / ".git/index"); }
  // Describes the repository as it is at the time of the call. Before the first commit the
  // expected HEAD is empty, which is the matching value for that state.
  CommitStagedRequest reviewed(std::string message = "Add a", bool amend = false) const {
    return {std::move(message), amend, head(), index_identity()};
  }
  void install_hook(const std::string& body) const {
    repo_.write(".git/hooks/pre-commit", "#!/bin/sh\n" + body);
    // Git skips a hook that is not executable, and the commit would then pass without it.
    std::filesystem::permissions(repo_.path() / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
  }
};

TEST_P(CommitStaged, CommitsTheReviewedSelectionWithAnUndoToken) {
  repo_.write("a.txt", "one\n");
  repo_.git("add a.txt");
  // The blanks around the message are there to be trimmed; the log below shows just "First
  // commit".
  auto first = commit_staged(repo_.path(), reviewed("  First commit\n\n"));
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->message, "Committed the staged changes.");
  EXPECT_EQ(first->new_sha, head());
  EXPECT_EQ(first->branch, "main");
  ASSERT_TRUE(first->undo.has_value());
  EXPECT_EQ(first->undo->op, "commit");
  // A first commit has no earlier one to go back to, so the previous SHA is empty and the token
  // says it cannot be undone.
  EXPECT_EQ(first->undo->prev_sha, "");
  EXPECT_FALSE(first->undo->undoable);
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"log", "-1", "--format=%B"}), "First commit");

  const auto before = head();
  repo_.write("a.txt", "two\n");
  repo_.git("add a.txt");
  auto amended = commit_staged(repo_.path(), reviewed("Second", true));
  ASSERT_THAT(amended, IsOk());
  EXPECT_EQ(amended->message, "Amended the latest commit with the staged changes.");
  // Undoing an amend goes back to the commit it replaced, not to that commit's parent. So even an
  // amended first commit can be undone.
  EXPECT_EQ(amended->undo->prev_sha, *before);
  EXPECT_TRUE(amended->undo->undoable);
  EXPECT_EQ(amended->undo->expected_sha, head());
  EXPECT_EQ(amended->undo->prev_branch, "main");
  EXPECT_EQ(amended->undo->expected_branch, "main");
}

TEST_P(CommitStaged, RefusesBeforeTouchingTheRepository) {
  // No commit yet: amending has nothing to amend.
  repo_.write("a.txt", "one\n");
  repo_.git("add a.txt");
  EXPECT_THAT(commit_staged(repo_.path(), reviewed("x", true)), HasError("There is no commit to amend yet."));
  repo_.git("commit -q -m one");

  const std::string moved = "HEAD or the staged-file selection changed after review. Refresh Git and try again.";
  auto stale_head = reviewed();
  // Claims that there was no commit at review time, although one exists by now.
  stale_head.expected_head_sha.reset();
  auto stale_index = reviewed();
  stale_index.expected_index_tree_sha = "0000";
  // Nothing is staged in any of these cases, so the messages also show the order of the checks:
  // first the message text, then HEAD and index against the review, and last whether anything is
  // staged. Amending with nothing staged is refused too.
  const std::pair<CommitStagedRequest, std::string> cases[] = {
      {reviewed(" \n\t"), "Add a short note about what you changed."},
      {stale_head, moved},
      {stale_index, moved},
      {reviewed(), "There are no staged changes to commit."},
      {reviewed("x", true), "There are no staged changes to commit."},
  };
  for (const auto& [request, message] : cases) {
    EXPECT_THAT(commit_staged(repo_.path(), request), HasError(message)) << request.message;
  }
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"rev-list", "--count", "HEAD"}), "1");
}

// A pre-commit hook that stages another file makes a commit nobody reviewed:
// the branch is set back with a compare-and-swap and the exact index bytes
// come back; for a first commit the branch is deleted again.
TEST_P(CommitStaged, HookThatStagesMoreIsRolledBack) {
  repo_.write("extra.txt", "from the hook\n");
  install_hook("git add extra.txt\n");
  // The round without a commit has to come first, since the other one creates the base commit.
  for (bool first_commit : {true, false}) {
    SCOPED_TRACE(first_commit);
    if (!first_commit) {
      // Switches hooks off for this one commit, or the installed hook would put extra.txt into it.
      // What it commits is a.txt, still staged because the round before restored the index.
      repo_.git("-c core.hooksPath=/dev/null commit -q -m base");
      repo_.write("a.txt", "two\n");
    } else {
      repo_.write("a.txt", "one\n");
    }
    repo_.git("add a.txt");
    const auto head_before = head();
    // Reading the identity refreshes the index's cached trees: snapshot after.
    const auto request = reviewed();
    const auto index_before = index_bytes();

    auto refused = commit_staged(repo_.path(), request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GitOpErrorKind::kStalePreview);
    EXPECT_EQ(refused.error().message,
              "A Git hook staged additional files after review. The commit was rolled back and your exact staged "
              "selection was restored. Review the hook changes, then commit again.");
    const auto lines = refused.error().raw;
    EXPECT_TRUE(lines.starts_with("reviewed index tree: " + request.expected_index_tree_sha + "\ncommitted tree: "))
        << lines;
    EXPECT_TRUE(lines.ends_with("\nref rollback: restored\nindex restore: restored")) << lines;
    // Three line breaks make four lines: reviewed tree, committed tree, rollback and restore. The
    // next check shows that the committed tree could be read.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_EQ(lines.find("<unavailable>"), std::string::npos);

    // In the first round both sides are empty, so this holds only if the branch has no commit
    // again.
    EXPECT_EQ(head(), head_before);
    EXPECT_EQ(index_bytes(), index_before);
    // A lock left behind would stop later git commands from writing the index.
    EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git/index.lock"));
  }
}

TEST_P(CommitStaged, RejectingHookLeavesTheSnapshottedIndex) {
  repo_.commit_file("a.txt", "one\n");
  repo_.write("a.txt", "two\n");
  repo_.write("extra.txt", "from the hook\n");
  repo_.git("add a.txt");
  // The hook stages a file before it fails, so git makes no commit but the index has already
  // changed. It has to be restored even though there is no branch to set back.
  install_hook("git add extra.txt\necho 'policy says no' >&2\nexit 1\n");
  const auto request = reviewed();
  const auto index_before = index_bytes();

  auto refused = commit_staged(repo_.path(), request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Couldn't create the commit.");
  // What the hook wrote to stderr is passed on without its line end, while the message itself
  // stays general.
  EXPECT_EQ(refused.error().raw, "policy says no");
  EXPECT_EQ(index_bytes(), index_before);
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, CommitStaged, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
