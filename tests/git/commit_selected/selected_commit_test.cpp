/*
 * Checks that committing a selection of paths takes those paths and nothing else, and that the
 * repository is put back when the commit goes wrong. A request may carry the HEAD, snapshot and
 * file entries seen at review, and a mismatch is refused before committing. Hooks and clean
 * filters then interfere during the commit itself, by changing content or by sleeping past the
 * limit. After each such failure the tests look at HEAD and, for the filters, at the index as
 * well. The last test covers how the list of paths is collected.
 */
#include "git/commit_selected/selected_commit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/process_wait.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"

namespace qz::git {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Folds a missing result into "", so a failed command and an empty output look the same to the
// caller.
std::string selected_out(const testing::GitRepo& repo, const GitArgs& args) {
  return git_stdout_trimmed(repo.path(), args).value_or("");
}

// The stream is a temporary and closes at the end of its statement, so the script is complete
// before it is made executable. Git starts commit hooks at the top of the working tree, so a body
// can name files relative to it.
void write_hook(const testing::GitRepo& repo, const std::string& name, const std::string& body) {
  const auto hook = repo.path() / ".git" / "hooks" / name;
  std::filesystem::create_directories(hook.parent_path());
  std::ofstream(hook) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
}

// One commit over a modified file, a staged rename and a new file, while
// another staged change stays staged and out of the commit.
TEST(SelectedCommit, CommitsOnlyTheSelectionAndKeepsOtherStagedWork) {
  testing::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git("add -A");
  // a.txt and b.txt are still staged from "add -A" and go into this commit too, so later edits to
  // them show as modifications.
  repo.commit_file("old.txt", "old\n", "base");
  const std::string base = selected_out(repo, {"rev-parse", "HEAD"});
  repo.write("a.txt", "a2\n");
  repo.write("b.txt", "b2\n");
  repo.git("add b.txt");
  repo.git("mv old.txt new.txt");
  repo.write("c.txt", "c\n");

  // The selection names a.txt twice and only the new name of the rename. The duplicate must do no
  // harm, and old.txt must come along without being named.
  auto committed = commit_selected_paths(
      repo.path(), {.message = "  pick  ", .selected_paths = {"a.txt", "new.txt", "c.txt", "a.txt"}, .expected_head = base});
  ASSERT_THAT(committed, IsOk());
  EXPECT_EQ(committed->message, "Selected files committed on \"main\". Nothing was merged.");
  ASSERT_TRUE(committed->undo.has_value());
  EXPECT_TRUE(committed->undo->undoable);
  EXPECT_EQ(committed->undo->prev_sha, base);
  EXPECT_EQ(selected_out(repo, {"log", "-1", "--format=%s"}), "pick");
  // Without --no-renames git could report one rename line, which would hide whether the deletion
  // of old.txt was committed.
  EXPECT_EQ(selected_out(repo, {"diff", "--no-renames", "--name-status", "HEAD~1", "HEAD"}), "M\ta.txt\nA\tc.txt\nA\tnew.txt\nD\told.txt")
      << "the rename's source goes with it";
  EXPECT_EQ(selected_out(repo, {"diff", "--cached", "--name-only"}), "b.txt") << "the other staged change stays staged";
  // M in the first column and a blank in the second mean staged, with no further edit on disk. The
  // selected paths are missing from the list, so their index entries match the new commit.
  EXPECT_EQ(selected_out(repo, {"status", "--porcelain"}), "M  b.txt");
}

TEST(SelectedCommit, RefusesWhatNoLongerMatchesTheReview) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.write("a.txt", "a2\n");
  const std::string head = selected_out(repo, {"rev-parse", "HEAD"});
  const WorktreeSourceChange reviewed{.path = "a.txt", .status = WorktreeSourceChangeStatus::kModified, .unstaged = true};
  // Differs from the true entry in the staged flag alone, so that flag is enough to make a review
  // out of date.
  WorktreeSourceChange staged_since = reviewed;
  staged_since.staged = true;
  struct Case {
    const char* name;
    SelectedCommitRequest request;
    GitOpErrorKind kind;
    const char* message;
  };
  // Each request sets only the fields its case needs. The optional expectations left out are not
  // compared, so the refusal comes from the field under test.
  const std::vector<Case> cases = {
      {"blank message", {.message = " ", .selected_paths = {"a.txt"}}, GitOpErrorKind::kInvalidName,
       "Add a short note about what you changed."},
      {"no selection", {.message = "m"}, GitOpErrorKind::kInvalidName, "Select at least one file to save."},
      {"empty path", {.message = "m", .selected_paths = {""}}, GitOpErrorKind::kInvalidName,
       "A selected file path is empty."},
      {"moved HEAD", {.message = "m", .selected_paths = {"a.txt"}, .expected_head = std::string(40, '0')},
       GitOpErrorKind::kDirtyTree, "The project branch changed while you were reviewing it. Review the current list and try again."},
      {"moved files", {.message = "m", .selected_paths = {"a.txt"}, .expected_snapshot = std::string(40, '0')},
       GitOpErrorKind::kDirtyTree, "The project files changed while you were reviewing them. Review the current list and try again."},
      {"unlisted path", {.message = "m", .selected_paths = {"gone.txt"}}, GitOpErrorKind::kDirtyTree,
       "The selected files changed while you were reviewing them. Review the current list and try again."},
      {"entry changed", {.message = "m", .selected_paths = {"a.txt"}, .reviewed_changes = std::vector{staged_since}},
       GitOpErrorKind::kDirtyTree, "The selected files changed while you were reviewing them. Review the current list and try again."},
  };
  // The cases share one repository because a refusal changes nothing; the HEAD check after the
  // loop covers them together.
  for (const auto& c : cases) {
    auto refused = commit_selected_paths(repo.path(), c.request);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
    EXPECT_EQ(refused.error().message, c.message) << c.name;
  }
  EXPECT_EQ(selected_out(repo, {"rev-parse", "HEAD"}), head);
  // The control case: the matching entry is accepted in the same repository, so the refusals above
  // were not caused by its state.
  auto fresh = commit_selected_paths(
      repo.path(), {.message = "m", .selected_paths = {"a.txt"}, .reviewed_changes = std::vector{reviewed}});
  EXPECT_THAT(fresh, IsOk());
}

// The commit is the user's own, so their hooks run; a pre-commit hook that
// changes the selection does not get its change committed: the commit is
// taken back.
TEST(SelectedCommit, AHookThatChangesTheSelectionIsRolledBack) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  const std::string head = selected_out(repo, {"rev-parse", "HEAD"});
  repo.write("a.txt", "reviewed\n");
  // The hook changes both the file and the index, so git would commit "reviewed" plus a line
  // "hooked" that nobody selected.
  write_hook(repo, "pre-commit", "echo hooked >> a.txt && git add a.txt\n");
  auto refused = commit_selected_paths(repo.path(), {.message = "m", .selected_paths = {"a.txt"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "A Git hook changed the selected files while committing. The commit was rolled back. Nothing was committed.");
  EXPECT_EQ(selected_out(repo, {"rev-parse", "HEAD"}), head);
}

// Something that changes a selected file while git commits it (a filter of
// the user's own that adds a line while git holds index.lock): the commit
// is taken back and the index is exactly what it was.
TEST(SelectedCommit, AFileChangedWhileCommittingIsRolledBack) {
  testing::GitRepo repo;
  testing::UserGitConfig user_config;
  repo.commit_file("a.txt", "a\n");
  repo.commit_file(".gitattributes", "a.txt filter=churn\n");
  const std::string head = selected_out(repo, {"rev-parse", "HEAD"});
  repo.write("a.txt", "reviewed\n");
  repo.write("new.txt", "n\n");
  // The filter passes the content through and adds a line only while index.lock exists. Read
  // beforehand, a.txt gives "reviewed"; read during the commit, it gives "reviewed" and "changed".
  // The closing true keeps the exit status zero when there is no lock.
  user_config.set("filter.churn.clean", "cat; [ -e .git/index.lock ] && echo changed; true");
  // Kept as raw bytes, so the later comparison also notices a rewritten index that lists the same
  // files.
  const auto index_before = testing::read_text_file(repo.path() / ".git" / "index");

  auto refused = commit_selected_paths(repo.path(), {.message = "m", .selected_paths = {"a.txt", "new.txt"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(refused.error().message,
            "A Git hook changed the selected files while committing. The commit was rolled back. Nothing was committed.");
  EXPECT_THAT(refused.error().raw, HasSubstr("expected parents [" + head + "]"));
  EXPECT_THAT(refused.error().raw, HasSubstr("ref rollback: ok; index restore: ok"));
  EXPECT_EQ(selected_out(repo, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(testing::read_text_file(repo.path() / ".git" / "index"), index_before);
  // new.txt was untracked before, so after the rollback the index must not know it, not even as an
  // intent-to-add entry.
  EXPECT_EQ(selected_out(repo, {"ls-files", "new.txt"}), "");
}

// A commit is stopped at the limit (here a filter of the user's own sleeps
// while git holds index.lock): SIGTERM first, so git drops index.lock, and
// nothing git started is left running.
TEST(SelectedCommit, ACommitSleepingPastTheLimitLeavesNoProcessAndNoIndexLock) {
  testing::GitRepo repo;
  testing::UserGitConfig user_config;
  repo.commit_file("a.txt", "a\n");
  repo.commit_file(".gitattributes", "new.txt filter=slow\n");
  repo.write("new.txt", "n\n");
  const auto pid_file = repo.path() / ".git" / "hook.pid";
  // The shell writes its own process id before it sleeps, so the test can look for it later.
  // Without index.lock the filter only copies its input, so steps before the commit are not slowed
  // down.
  user_config.set("filter.slow.clean", "if [ -e .git/index.lock ]; then echo $$ > " +
                                           testing::shell_quote(pid_file.string()) + "; sleep 60; fi; cat");

  // 1.5 seconds against a sleep of 60: the commit can end in time only by being stopped.
  auto stopped = commit_selected_paths(
      repo.path(), {.message = "m", .selected_paths = {"new.txt"}, .commit_limit = std::chrono::milliseconds(1500)});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, "Couldn't create the selected commit. Nothing was merged.");
  EXPECT_THAT(stopped.error().raw, HasSubstr("timed out"));
  EXPECT_THAT(stopped.error().raw, ::testing::Not(HasSubstr("left behind")));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git" / "index.lock"));
  const pid_t hook = std::stoi(testing::read_text_file(pid_file));
  // A pidfd becomes readable once its process has ended, and a wait of 0 ms asks just once. An
  // invalid pidfd is accepted too, as the process may already be gone altogether.
  auto pidfd = testing::open_pidfd(hook);
  EXPECT_TRUE(!pidfd.valid() || testing::wait_readable({pidfd.get()}, std::chrono::milliseconds(0)))
      << "the hook's shell is still running";
  EXPECT_EQ(selected_out(repo, {"ls-files", "new.txt"}), "") << "the intent-to-add entry was taken out again";
  // The two setup commits, a.txt and .gitattributes; the stopped commit added none.
  EXPECT_EQ(selected_out(repo, {"rev-list", "--count", "HEAD"}), "2");
}

// A SHA-256 repository without commits: the snapshot starts from its empty
// tree and the first commit cannot be undone.
TEST(SelectedCommit, FirstCommitOfASha256Repository) {
  testing::GitRepo repo("sha256");
  repo.write("one.txt", "1\n");
  repo.write("two.txt", "2\n");
  auto committed = commit_selected_paths(repo.path(), {.message = "first", .selected_paths = {"one.txt"}});
  ASSERT_THAT(committed, IsOk());
  ASSERT_TRUE(committed->new_sha.has_value());
  // A SHA-256 id has 32 bytes, written as 64 hex digits, where SHA-1 would give 40.
  EXPECT_EQ(committed->new_sha->size(), 64u);
  EXPECT_FALSE(committed->undo->undoable);
  EXPECT_EQ(committed->undo->prev_sha, "");
  EXPECT_EQ(selected_out(repo, {"ls-tree", "--name-only", "HEAD"}), "one.txt");
  EXPECT_EQ(selected_out(repo, {"status", "--porcelain"}), "?? two.txt");
}

// The list keeps the order of arrival while the set, shared by the calls, remembers what was
// taken. The rename gives "b" and "a", the deletion of "a" adds nothing, and the copy gives "c"
// without its source "d", which a copy leaves unchanged.
TEST(SelectedCommit, CommitPathsTakeEachPathOnceAndARenamesSource) {
  std::vector<std::string> paths;
  std::set<std::string> taken;
  collect_commit_paths({.path = "b", .previous_path = "a", .status = WorktreeSourceChangeStatus::kRenamed}, paths, taken);
  collect_commit_paths({.path = "a", .status = WorktreeSourceChangeStatus::kDeleted}, paths, taken);
  collect_commit_paths({.path = "c", .previous_path = "d", .status = WorktreeSourceChangeStatus::kCopied}, paths, taken);
  EXPECT_THAT(paths, ElementsAre("b", "a", "c"));
}

}  // namespace
}  // namespace qz::git
