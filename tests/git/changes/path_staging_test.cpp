/*
 * Stages and unstages whole paths in real temporary repositories and checks the resulting entries,
 * messages and refusals. A command takes the proof that came with a reading of the change list and
 * goes ahead only while that proof still matches, so the tests read the list again after changing
 * the repository. The rule for selecting paths is tested first, on plain lists without a
 * repository. The last test shows that staging also waits for a lock file in the home folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "git/changes/change_list.hpp"
#include "git/changes/path_staging.hpp"
#include "git/guards/write_guards.hpp"
#include "support/git_repo.hpp"
#include "support/lock_holder_process.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::IsOk;
using Kind = GitChangeKind;

TEST(SelectChangedPaths, KeepsFirstOccurrencesAndStopsAtTheFirstBadPath) {
  const std::vector<GitChangeEntry> files = {{.path = "a.txt"}, {.path = "b.txt"}};
  // The answer follows the order of the request, not that of the change list: b.txt stays first
  // and its second mention is dropped.
  EXPECT_THAT(select_changed_paths({"b.txt", "a.txt", "b.txt"}, files),
              testing::HasValue(std::vector<std::string>{"b.txt", "a.txt"}));
  // The last two cases hold the same two bad paths in opposite order, and the one met first
  // decides the error. A.txt is bad because names are compared with their case, and a.txt is the
  // one in the list.
  const std::tuple<std::vector<std::string>, GitOpError> refusals[] = {
      {std::vector<std::string>{}, build_git_failure(GitOpErrorKind::kInvalidName, "Select at least one changed file.")},
      {{"a.txt", "A.txt", ".git/x"},
       build_git_failure(GitOpErrorKind::kStalePreview,
                         "A selected file is no longer part of the reviewed changes. Refresh Git and try again.", "",
                         {"A.txt"})},
      {{"a.txt", ".git/x", "A.txt"},
       build_git_failure(GitOpErrorKind::kInvalidName, "Git's internal files cannot be changed here.", ".git/x")},
  };
  for (const auto& [paths, error] : refusals) {
    auto selected = select_changed_paths(paths, files);
    ASSERT_FALSE(selected.has_value()) << ::testing::PrintToString(paths);
    EXPECT_EQ(selected.error(), error);
  }
}

class PathStaging : public ::testing::TestWithParam<std::string> {
 protected:
  // Uses EXPECT because the function returns a value, and the ASSERT macros work only in functions
  // returning void. A failed read is recorded as a test failure and gives an empty list.
  GitChanges changes() {
    auto read = capture_git_state_proof(repo_.path());
    EXPECT_THAT(read, IsOk());
    return read.value_or(GitChanges{});
  }
  // Reads the list anew on each call, so the answer shows the repository as it is at that moment.
  // An empty result means the path is not among the changes. The entry is returned as a copy
  // because the list ends with the call.
  std::optional<GitChangeEntry> entry(const std::string& path) {
    const GitChanges list = changes();
    auto found = std::ranges::find(list.files, path, &GitChangeEntry::path);
    if (found == list.files.end()) return std::nullopt;
    return *found;
  }

  testing::ScopedTempDir home_;
  // Needs home_ to exist already: members are built in the order they are declared, so home_ has
  // to stay above this line.
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, PathStaging, ::testing::Values("sha1", "sha256"));

// A deletion, a path given twice, a non-ASCII name and a name git would
// read as a wildcard all stage as selected, and only they.
TEST_P(PathStaging, StagesExactlyTheSelection) {
  repo_.commit_file("gone.txt", "gone\n");
  std::filesystem::remove(repo_.path() / "gone.txt");
  repo_.write("a*.txt", "star\n");
  // This name fits the pattern a*.txt, so it would be staged as well if the selected name were
  // matched as a wildcard.
  repo_.write("ab.txt", "not me\n");
  repo_.write("größe ü.txt", "non-ASCII\n");

  const GitChanges before = changes();
  auto staged = stage_git_paths(repo_.path(), {"gone.txt", "a*.txt", "gone.txt", "größe ü.txt"}, before.proof);
  ASSERT_THAT(staged, IsOk());
  // Four paths are requested, but gone.txt is among them twice, so three files are counted.
  EXPECT_EQ(staged->message, "Staged 3 files.");
  EXPECT_EQ(staged->branch, "main");
  // Staging makes no commit, so the SHA in the answer is the HEAD from before, and there is no
  // undo token.
  EXPECT_EQ(staged->new_sha, before.head_sha);
  EXPECT_EQ(staged->undo, std::nullopt);
  EXPECT_EQ(entry("gone.txt")->staged, Kind::kDeleted);
  EXPECT_EQ(entry("a*.txt")->staged, Kind::kAdded);
  EXPECT_EQ(entry("größe ü.txt")->staged, Kind::kAdded);
  EXPECT_TRUE(entry("ab.txt")->untracked);

}

TEST_P(PathStaging, RenameMovesBothHalvesAndCountsOneFile) {
  repo_.commit_file("old.txt", "rename me\nwith enough lines\nto be similar\n");
  std::filesystem::rename(repo_.path() / "old.txt", repo_.path() / "new.txt");
  // Marks new.txt as intended for adding without staging its content. Git can then pair it with
  // the missing old.txt as a rename in the working tree; as a plain untracked file it would not be
  // paired.
  repo_.git("add -N new.txt");
  const GitChanges before = changes();
  auto renamed = std::ranges::find(before.files, std::string("new.txt"), &GitChangeEntry::path);
  ASSERT_NE(renamed, before.files.end());
  ASSERT_EQ(renamed->original_path, "old.txt");

  // The new name alone is selected. The removal of old.txt has to be staged with it, or the index
  // would hold both files and show an addition instead of a rename.
  auto staged = stage_git_paths(repo_.path(), {"new.txt"}, before.proof);
  ASSERT_THAT(staged, IsOk());
  EXPECT_EQ(staged->message, "Staged 1 file.");
  const auto after = entry("new.txt");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->staged, Kind::kRenamed);
  EXPECT_EQ(after->original_path, "old.txt");
  EXPECT_EQ(after->unstaged, std::nullopt);

  auto unstaged = unstage_selected_paths(repo_.path(), {"new.txt"}, changes().proof);
  ASSERT_THAT(unstaged, IsOk());
  EXPECT_EQ(unstaged->message, "Unstaged 1 file.");
  // The old half has an entry of its own again with nothing staged, so unstaging by the new name
  // also took back the removal of old.txt.
  EXPECT_EQ(entry("old.txt")->staged, std::nullopt);
}

// Without a commit, unstaging takes paths out of the index and leaves the
// files on disk; unstage all empties the index.
TEST_P(PathStaging, UnstagingWithoutCommits) {
  repo_.write("one.txt", "1\n");
  repo_.write("two.txt", "2\n");
  repo_.write("three.txt", "3\n");
  repo_.git("add -A");

  auto one = unstage_selected_paths(repo_.path(), {"one.txt", "two.txt"}, changes().proof);
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(one->message, "Unstaged 2 files.");
  // There is no commit whose SHA could be given, though the branch already has its name before its
  // first commit.
  EXPECT_EQ(one->new_sha, std::nullopt);
  EXPECT_EQ(one->branch, "main");
  EXPECT_TRUE(entry("one.txt")->untracked);
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "one.txt"));
  EXPECT_EQ(entry("three.txt")->staged, Kind::kAdded);

  auto all = unstage_all_git_changes(repo_.path(), changes().proof);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->message, "Unstaged all files.");
  EXPECT_EQ(changes().staged_count, 0u);
  // The count covers one.txt and two.txt from the first step and three.txt from this one.
  EXPECT_EQ(changes().untracked_count, 3u);
}

TEST_P(PathStaging, WholeListCommandsAndTheirNothingToDo) {
  repo_.commit_file("a.txt", "1\n");
  auto nothing = stage_all_git_changes(repo_.path(), changes().proof);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), build_git_failure(GitOpErrorKind::kNothingToCommit, "There are no changes to stage."));
  auto none_staged = unstage_all_git_changes(repo_.path(), changes().proof);
  ASSERT_FALSE(none_staged.has_value());
  EXPECT_EQ(none_staged.error(),
            build_git_failure(GitOpErrorKind::kNothingToCommit, "There are no staged files to unstage."));

  repo_.write("a.txt", "2\n");
  repo_.write("b.txt", "new\n");
  repo_.git("add -A");
  // Changes that are already staged still count as changes, so this succeeds instead of answering
  // that there is nothing to stage.
  auto again = stage_all_git_changes(repo_.path(), changes().proof);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->message, "Staged all changes.");

  // Now a.txt is "1" in HEAD, "2" in the index and "3" on disk. Unstaging drops the "2" and leaves
  // a modification against HEAD, while b.txt, which HEAD does not have, becomes untracked.
  repo_.write("a.txt", "3\n");
  auto unstaged = unstage_all_git_changes(repo_.path(), changes().proof);
  ASSERT_THAT(unstaged, IsOk());
  EXPECT_EQ(changes().staged_count, 0u);
  EXPECT_EQ(entry("a.txt")->unstaged, Kind::kModified);
  EXPECT_TRUE(entry("b.txt")->untracked);
}

// A staged file edited again afterwards unstages and keeps the edit; on a
// detached HEAD the answer names no branch.
TEST_P(PathStaging, UnstagingKeepsLaterEditsAndNamesNoBranchWhenDetached) {
  repo_.commit_file("a.txt", "1\n");
  repo_.write("a.txt", "2\n");
  repo_.git("add a.txt");
  repo_.write("a.txt", "3\n");
  // Detaching at the current commit leaves index and files alone, so the staged "2" and the later
  // "3" are both still there for the unstaging.
  repo_.git("checkout -q --detach");
  auto unstaged = unstage_selected_paths(repo_.path(), {"a.txt"}, changes().proof);
  ASSERT_THAT(unstaged, IsOk());
  EXPECT_EQ(unstaged->branch, std::nullopt);
  EXPECT_EQ(entry("a.txt")->staged, std::nullopt);
  EXPECT_EQ(entry("a.txt")->unstaged, Kind::kModified);
  EXPECT_EQ(testing::read_text_file(repo_.path() / "a.txt"), "3\n");
}

// Anything that changed since the list was read, even an unrelated file,
// refuses every command before git runs; so does a selection that no longer
// matches, as a whole.
TEST_P(PathStaging, StaleProofsAndSelectionsChangeNothing) {
  repo_.commit_file("a.txt", "1\n");
  repo_.commit_file("b.txt", "1\n");
  repo_.write("a.txt", "2\n");
  repo_.write("b.txt", "2\n");
  const GitStateProof seen = changes().proof;
  repo_.write("unrelated.txt", "new\n");

  const GitOpError stale = build_git_failure(
      GitOpErrorKind::kStalePreview, "The working tree changed after it was reviewed. Refresh Git and try again.");
  // The four commands share one outdated proof and must give the same error; the count after them
  // shows that none of them staged anything.
  EXPECT_EQ(stage_git_paths(repo_.path(), {"a.txt"}, seen).error(), stale);
  EXPECT_EQ(stage_all_git_changes(repo_.path(), seen).error(), stale);
  EXPECT_EQ(unstage_selected_paths(repo_.path(), {"a.txt"}, seen).error(), stale);
  EXPECT_EQ(unstage_all_git_changes(repo_.path(), seen).error(), stale);
  EXPECT_EQ(changes().staged_count, 0u);

  // After this commit b.txt is unchanged and a.txt is edited again. With a fresh proof the
  // selection itself is what fails: the error names b.txt, and a.txt is not staged on its own
  // either.
  repo_.git("commit -q -am both");
  repo_.write("a.txt", "3\n");
  auto committed = stage_git_paths(repo_.path(), {"a.txt", "b.txt"}, changes().proof);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().files, std::vector<std::string>{"b.txt"});
  EXPECT_EQ(changes().staged_count, 0u);

  // The edit to a.txt is in the change list but not in the index, so it is a valid path for
  // staging and a stale one for unstaging, with a message of its own.
  auto not_staged = unstage_selected_paths(repo_.path(), {"a.txt"}, changes().proof);
  ASSERT_FALSE(not_staged.has_value());
  EXPECT_EQ(not_staged.error(),
            build_git_failure(GitOpErrorKind::kStalePreview,
                              "A selected file is no longer staged. Refresh Git and try again.", "", {"a.txt"}));

  // The proof passed here belongs to another folder, yet the answer is that this is no repository:
  // that check comes before the proofs are compared.
  testing::ScopedTempDir plain;
  EXPECT_EQ(stage_all_git_changes(plain.path(), seen).error(),
            build_git_failure(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
}

// Another process holding the worktree lifecycle lock keeps staging from
// touching the repository until it lets go.
TEST_P(PathStaging, WaitsForAnotherHolderOfTheLifecycleLock) {
  repo_.commit_file("a.txt", "1\n");
  repo_.write("a.txt", "2\n");
  const GitStateProof seen = changes().proof;
  // The lock lies in the folder that QUILLARBOR_HOME names, which the fixture sets to a temporary
  // one, so the holder and the staging call meet at the same file.
  const auto lock_path = home_.path() / "worktree-lifecycle.lock";
  testing::LockHolderProcess holder(lock_path);

  std::atomic<bool> done = false;
  // Starts as a failure so that the check for success below can pass only if the thread stored a
  // good result.
  Result<GitOpResult, GitOpError> staged = fail(GitOpError{});
  // The thread writes staged, and the main thread reads it only after join, so it needs no lock.
  // The flag is read while the thread may still be running and is atomic for that reason.
  std::thread stager([&] {
    staged = stage_git_paths(repo_.path(), {"a.txt"}, seen);
    done = true;
  });
  // Once this process has the lock file open, the stager has got as far as the lock. Without this
  // wait, done could be false merely because the thread had not started.
  testing::wait_until_this_process_opens(lock_path);
  EXPECT_FALSE(done);
  // Reading the change list does not wait for the lock, or this check could not finish while the
  // other process holds it.
  EXPECT_EQ(entry("a.txt")->staged, std::nullopt);
  // Has to come before join: the stager cannot end while the lock is held, and the test would
  // hang.
  holder.let_go();
  stager.join();
  ASSERT_THAT(staged, IsOk());
  EXPECT_EQ(entry("a.txt")->staged, Kind::kModified);
}

}  // namespace
}  // namespace qz::git
