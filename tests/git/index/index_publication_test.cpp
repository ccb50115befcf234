#include "git/index/index_publication.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log/capture_logs.hpp"
#include "git/hunks/hunk_index_preparation.hpp"
#include "git/index/index_lock.hpp"
#include "git/index/index_replacement.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/index/index_test_support.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using index_testing::git_out;
using index_testing::index_leftovers;
using index_testing::numbered_lines;
using testing::GitRepo;
using testing::IsOk;
using testing::read_text_file;

// The file header of a one-file diff and its first hunk: a patch that
// `git apply` takes on its own.
std::string first_hunk_patch(const std::string& diff) {
  const auto first = diff.find("\n@@ ");
  const auto second = diff.find("\n@@ ", first + 1);
  return diff.substr(0, second == std::string::npos ? diff.size() : second + 1);
}

class IndexPublicationTest : public ::testing::TestWithParam<std::string> {
 protected:
  IndexPublicationTest() : repo_(GetParam()) {
    repo_.commit_file("notes.txt", numbered_lines(20));
    repo_.write("notes.txt", numbered_lines(20, 2, 18));
  }

  [[nodiscard]] std::filesystem::path index_path() const { return repo_.path() / ".git" / "index"; }
  [[nodiscard]] std::string unstaged_hunk() const {
    return first_hunk_patch(git_out(repo_.path(), {"diff", "--full-index", "--", "notes.txt"}));
  }
  [[nodiscard]] PreparedIndex prepare(const IndexSnapshot& snapshot, const std::string& patch, bool reverse) const {
    auto prepared = prepare_hunk_index(repo_.path(), snapshot, patch, reverse);
    EXPECT_THAT(prepared, IsOk());
    return prepared.value_or(PreparedIndex{});
  }

  // Hunk patches go to the per-user folder under the temp folder: a
  // private one here, so that what is left in it can be seen.
  [[nodiscard]] std::vector<std::filesystem::path> private_temp_leftovers() const {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& folder : std::filesystem::directory_iterator(temp_.path(), ignored)) {
      if (!folder.path().filename().string().starts_with("quillarbor-")) continue;
      for (const auto& entry : std::filesystem::directory_iterator(folder.path(), ignored)) found.push_back(entry);
    }
    return found;
  }

  testing::ScopedTempDir temp_;
  testing::ScopedEnv temp_env_{"TMPDIR", temp_.path().string()};
  GitRepo repo_;
};

// The whole happy path: one hunk staged from a private copy, published,
// verified, then unstaged again by the reverse patch; nothing is left.
TEST_P(IndexPublicationTest, StagesAndUnstagesOneHunkThroughAPrivateIndex) {
  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  EXPECT_EQ(snapshot->index_path, index_path());
  EXPECT_EQ(snapshot->bytes, read_text_file(index_path()));

  const std::string patch = unstaged_hunk();
  const PreparedIndex prepared = prepare(*snapshot, patch, false);
  EXPECT_EQ(prepared.base_tree + "\n", git_out(repo_.path(), {"write-tree"}));
  EXPECT_NE(prepared.prepared_tree, prepared.base_tree);
  EXPECT_EQ(read_text_file(index_path()), *snapshot->bytes) << "preparation must not touch the live index";
  EXPECT_THAT(index_leftovers(repo_), ::testing::IsEmpty());
  EXPECT_THAT(private_temp_leftovers(), ::testing::IsEmpty());
  {
    auto published = publish_prepared_index(*snapshot, prepared);
    ASSERT_THAT(published, IsOk());
    EXPECT_TRUE(std::filesystem::exists(repo_.path() / ".git" / "index.lock"));
    auto tree = verify_published_index(*published, repo_.path());
    ASSERT_THAT(tree, IsOk());
    EXPECT_EQ(*tree, prepared.prepared_tree);
  }
  EXPECT_THAT(index_leftovers(repo_), ::testing::IsEmpty());
  const std::string staged = git_out(repo_.path(), {"diff", "--cached"});
  EXPECT_THAT(staged, ::testing::HasSubstr("+changed 2"));
  EXPECT_THAT(staged, ::testing::Not(::testing::HasSubstr("changed 18")));

  // The same hunk, now on the staged side, taken back out.
  auto staged_snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(staged_snapshot, IsOk());
  const std::string staged_patch = git_out(repo_.path(), {"diff", "--cached", "--full-index"});
  const PreparedIndex unstaged = prepare(*staged_snapshot, staged_patch, true);
  EXPECT_EQ(unstaged.base_tree, prepared.prepared_tree);
  EXPECT_EQ(unstaged.prepared_tree, prepared.base_tree);
  ASSERT_THAT(publish_prepared_index(*staged_snapshot, unstaged), IsOk());
  EXPECT_EQ(git_out(repo_.path(), {"diff", "--cached"}), "");
  EXPECT_THAT(index_leftovers(repo_), ::testing::IsEmpty());
}

// Someone else's lock means git is at work: nothing is written and their
// lock file is not ours to delete.
TEST_P(IndexPublicationTest, AHeldIndexLockRefusesPublicationAndStays) {
  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  const PreparedIndex prepared = prepare(*snapshot, unstaged_hunk(), false);
  const auto lock = repo_.path() / ".git" / "index.lock";
  repo_.write(".git/index.lock", "held by another git");

  auto published = publish_prepared_index(*snapshot, prepared);
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(published.error().message,
            "Git is already updating the staged-file selection. Wait for it to finish, then refresh Git.");
  EXPECT_EQ(published.error().raw, "Git index lock already exists at " + lock.string());
  EXPECT_EQ(read_text_file(lock), "held by another git");
  EXPECT_EQ(read_text_file(index_path()), *snapshot->bytes);
}

// An index written by another program between snapshot and publication is
// not overwritten, and our lock is released.
TEST_P(IndexPublicationTest, AnIndexChangedAfterTheSnapshotIsNotReplaced) {
  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  const PreparedIndex prepared = prepare(*snapshot, unstaged_hunk(), false);
  repo_.git("add notes.txt");
  const std::string theirs = read_text_file(index_path());

  auto published = publish_prepared_index(*snapshot, prepared);
  ASSERT_FALSE(published.has_value());
  EXPECT_EQ(published.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(published.error().raw, "captured Git index bytes no longer match the live index");
  EXPECT_EQ(read_text_file(index_path()), theirs);
  EXPECT_THAT(index_leftovers(repo_), ::testing::IsEmpty());
}

// The three outcomes of a rollback: restored, a newer index kept, and no
// safe restore possible.
TEST_P(IndexPublicationTest, RollBackRestoresOnlyOurOwnPublication) {
  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  const PreparedIndex prepared = prepare(*snapshot, unstaged_hunk(), false);
  {
    auto published = publish_prepared_index(*snapshot, prepared);
    ASSERT_THAT(published, IsOk());
    const GitOpError restored =
        roll_back_published_index(*published, GitOpErrorKind::kStalePreview, "restored it", "why");
    EXPECT_EQ(restored, (GitOpError{GitOpErrorKind::kStalePreview, "restored it", "why"}));
    EXPECT_EQ(read_text_file(index_path()), *snapshot->bytes);
  }
  {
    auto published = publish_prepared_index(*snapshot, prepared);
    ASSERT_THAT(published, IsOk());
    // Another writer (ignoring the lock) replaces the index after us.
    const std::string newer = *snapshot->bytes + "";
    ASSERT_THAT(replace_index_atomically(index_path(), newer + "x", std::nullopt), IsOk());
    auto verified = verify_published_index(*published, repo_.path());
    ASSERT_THAT(verified, testing::HasError("The live Git index no longer matches the index produced by this hunk "
                                            "action."));
    const GitOpError kept =
        roll_back_published_index(*published, GitOpErrorKind::kStalePreview, "restored it", verified.error());
    EXPECT_EQ(kept.kind, GitOpErrorKind::kStalePreview);
    EXPECT_EQ(kept.message,
              "The repository changed while the hunk was being verified. Quillarbor preserved the newer staged-file "
              "selection; refresh Git before continuing.");
    EXPECT_EQ(kept.raw,
              "The live Git index no longer matches the index produced by this hunk action.\nThe live Git index no "
              "longer matched the index produced by this hunk action.");
    EXPECT_EQ(read_text_file(index_path()), newer + "x");
  }
  ASSERT_THAT(replace_index_atomically(index_path(), *snapshot->bytes, snapshot->modified), IsOk());
  {
    auto published = publish_prepared_index(*snapshot, prepared);
    ASSERT_THAT(published, IsOk());
    // An index that cannot be read (a link is never followed) cannot be
    // compared, so nothing is written.
    std::filesystem::rename(index_path(), repo_.path() / ".git" / "moved-index");
    std::filesystem::create_symlink("moved-index", index_path());
    const GitOpError unsafe = roll_back_published_index(*published, GitOpErrorKind::kStalePreview, "restored it",
                                                        "why");
    EXPECT_EQ(unsafe.kind, GitOpErrorKind::kUnknown);
    EXPECT_EQ(unsafe.message,
              "The hunk action failed, and Git couldn't safely restore the previous staged-file selection. Review "
              "staged changes before continuing.");
    EXPECT_THAT(unsafe.raw, ::testing::StartsWith("why\nCouldn't read the Git index: "));
    EXPECT_TRUE(std::filesystem::is_symlink(index_path()));
  }
}

// A file rewritten, keeping its size, in the second its index was written
// is one git reads by content. The published index and the one a rollback
// writes back keep that second, so the change stays listed; the times are
// set rather than waited for, and change times (which cannot be set) are
// left out of git's check.
TEST_P(IndexPublicationTest, PublishedAndRestoredIndexesKeepTheSnapshotsTime) {
  const struct timespec second = {.tv_sec = 1600000000, .tv_nsec = 0};
  const struct timespec times[2] = {second, second};
  const auto date = [&](const std::filesystem::path& file) {
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const auto modified = [](const std::filesystem::path& file) {
    struct stat info{};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mtim.tv_sec;
  };
  // Without optional locks git status reads the index and never writes it.
  const auto listed = [&] {
    return git_out(repo_.path(), {"--no-optional-locks", "status", "--porcelain", "--", "other.txt"});
  };
  repo_.git("config core.trustctime false");
  repo_.write("other.txt", "1111\n");
  date(repo_.path() / "other.txt");
  repo_.git("add other.txt");
  repo_.git("commit -q -m other");
  date(index_path());
  repo_.write("other.txt", "2222\n");
  date(repo_.path() / "other.txt");
  ASSERT_EQ(listed(), " M other.txt\n");

  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  ASSERT_TRUE(snapshot->modified.has_value());
  EXPECT_EQ(snapshot->modified->seconds, second.tv_sec);
  const PreparedIndex prepared = prepare(*snapshot, unstaged_hunk(), false);
  auto published = publish_prepared_index(*snapshot, prepared);
  ASSERT_THAT(published, IsOk());
  EXPECT_EQ(modified(index_path()), second.tv_sec);
  EXPECT_EQ(listed(), " M other.txt\n");

  (void)roll_back_published_index(*published, GitOpErrorKind::kStalePreview, "restored it", "why");
  EXPECT_EQ(read_text_file(index_path()), *snapshot->bytes);
  EXPECT_EQ(modified(index_path()), second.tv_sec);
  EXPECT_EQ(listed(), " M other.txt\n");
}

// A repository without an index file: the private index starts from none,
// publication requires that there is still none, and a rollback removes
// the published file again.
TEST_P(IndexPublicationTest, ARepositoryWithoutAnIndexStartsFromNone) {
  GitRepo fresh(GetParam());
  fresh.write("new.txt", "one\ntwo\n");
  auto snapshot = snapshot_git_index(fresh.path());
  ASSERT_THAT(snapshot, IsOk());
  EXPECT_FALSE(snapshot->bytes.has_value());

  const std::string patch =
      "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n"
      "@@ -0,0 +1,2 @@\n+one\n+two\n";
  auto prepared = prepare_hunk_index(fresh.path(), *snapshot, patch, false);
  ASSERT_THAT(prepared, IsOk());
  const std::string empty_tree = git_out(fresh.path(), {"hash-object", "-t", "tree", "/dev/null"});
  EXPECT_EQ(prepared->base_tree + "\n", empty_tree);
  EXPECT_FALSE(std::filesystem::exists(fresh.path() / ".git" / "index"));

  auto published = publish_prepared_index(*snapshot, *prepared);
  ASSERT_THAT(published, IsOk());
  EXPECT_TRUE(std::filesystem::exists(fresh.path() / ".git" / "index"));
  (void)roll_back_published_index(*published, GitOpErrorKind::kUnknown, "m", "r");
  EXPECT_FALSE(std::filesystem::exists(fresh.path() / ".git" / "index"));
}

// A patch git refuses leaves the live index alone and no private file behind.
TEST_P(IndexPublicationTest, APatchGitRefusesReportsGitsWords) {
  auto snapshot = snapshot_git_index(repo_.path());
  ASSERT_THAT(snapshot, IsOk());
  std::string patch = unstaged_hunk();
  patch.replace(patch.find("-line 2"), 7, "-line X");
  auto prepared = prepare_hunk_index(repo_.path(), *snapshot, patch, false);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_THAT(prepared.error(), ::testing::HasSubstr("patch does not apply"));
  EXPECT_EQ(read_text_file(index_path()), *snapshot->bytes);
  EXPECT_THAT(index_leftovers(repo_), ::testing::IsEmpty());
  EXPECT_THAT(private_temp_leftovers(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, IndexPublicationTest, ::testing::Values("sha1", "sha256"));

// A read-only index stays read-only; the bytes are replaced whole.
TEST(IndexReplacementTest, KeepsTheModeOfTheLiveIndex) {
  testing::ScopedTempDir dir;
  const auto index = dir.path() / "index";
  ASSERT_THAT(replace_index_atomically(index, "first", std::nullopt), IsOk());
  struct stat info{};
  ASSERT_EQ(::stat(index.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ::chmod(index.c_str(), 0444);
  ASSERT_THAT(replace_index_atomically(index, "second", std::nullopt), IsOk());
  ASSERT_EQ(::stat(index.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  EXPECT_EQ(read_text_file(index), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_THAT(replace_index_atomically("index", "x", std::nullopt), testing::HasError("The Git index path has no parent directory."));
}

// A linked worktree's index lives in the main repository's git folder, named
// by an absolute path.
TEST(IndexSnapshotTest, ReadsTheIndexGitNamesForALinkedWorktree) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  testing::ScopedTempDir elsewhere;
  const auto linked = elsewhere.path() / "linked";
  repo.git("worktree add -q " + testing::shell_quote(linked.string()));
  auto snapshot = snapshot_git_index(linked);
  ASSERT_THAT(snapshot, IsOk());
  EXPECT_EQ(snapshot->index_path, repo.path() / ".git" / "worktrees" / "linked" / "index");
  EXPECT_EQ(snapshot->bytes, read_text_file(snapshot->index_path));
}

TEST(IndexSnapshotTest, AFolderOutsideARepositoryCannotBeSnapshot) {
  testing::ScopedTempDir dir;
  auto snapshot = snapshot_git_index(dir.path());
  ASSERT_FALSE(snapshot.has_value());
  EXPECT_EQ(snapshot.error().kind, GitOpErrorKind::kUnknown);
  EXPECT_EQ(snapshot.error().message, "Couldn't safely prepare the commit.");
  EXPECT_THAT(snapshot.error().raw, ::testing::HasSubstr("not a git repository"));
}

// A lock file that cannot be deleted is reported in the log, not as a failure.
TEST(IndexLockGuardTest, ReleasesOnceAndLogsAFailedDeletion) {
  testing::ScopedTempDir dir;
  const auto index = dir.path() / "index";
  {
    auto lock = IndexLockGuard::acquire(index);
    ASSERT_THAT(lock, IsOk());
    auto second = IndexLockGuard::acquire(index);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().already_held);
    IndexLockGuard moved = std::move(*lock);
    EXPECT_TRUE(std::filesystem::exists(moved.lock_path()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "index.lock"));

  log::testing::CaptureLogs logs(log::Level::kWarn);
  {
    auto lock = IndexLockGuard::acquire(index);
    ASSERT_THAT(lock, IsOk());
    // A folder in its place cannot be unlinked.
    std::filesystem::remove(lock->lock_path());
    std::filesystem::create_directory(lock->lock_path());
  }
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[git-changes] couldn't remove index lock " +
                                                   (dir.path() / "index.lock").string() + ": "));
}

// A git stopped at its limit that left index.lock behind names the file;
// a git that ended on its own is reported as it spoke.
TEST(IndexLockGuardTest, AStoppedRunNamesALeftoverLock) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  const GitTextOutput stopped{.stderr_text = "git timed out after 120s: git commit"};
  const GitTextOutput refused{.stderr_text = "fatal: no", .exit_code = 128};
  EXPECT_EQ(with_leftover_index_lock(repo.path(), stopped), stopped.stderr_text);
  testing::write_text_file(repo.path() / ".git" / "index.lock", "");
  EXPECT_EQ(with_leftover_index_lock(repo.path(), stopped),
            stopped.stderr_text + "\nleft behind: " + (repo.path() / ".git" / "index.lock").string());
  EXPECT_EQ(with_leftover_index_lock(repo.path(), refused), "fatal: no");
}

}  // namespace
}  // namespace qz::git
