#include "sessions/recovery/session_git_inspection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sessions/recovery/checkout_path_match.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::sessions {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SessionGitInspection, CountsChangesAndReadsTheGitDirectoryFlags) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "b\n");
  repo.write("c.txt", "c\n");
  qz::testing::write_text_file(repo.path() / ".git" / "index.lock");
  std::vector<std::string> warnings;
  auto git = inspect_session_git(repo.path().string(), warnings);
  EXPECT_THAT(warnings, IsEmpty());
  EXPECT_EQ(git.inspected_path, repo.path().string());
  EXPECT_EQ(git.branch, "main");
  EXPECT_EQ(git.dirty_files, 3u);
  // No upstream: no counts.
  EXPECT_EQ(git.ahead, std::nullopt);
  EXPECT_EQ(git.behind, std::nullopt);
  EXPECT_TRUE(git.has_index_lock);
  EXPECT_FALSE(git.has_merge_head);
  EXPECT_FALSE(git.has_rebase_in_progress);
}

TEST(SessionGitInspection, CountsCommitsAgainstTheUpstream) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  repo.git("branch base");
  repo.git("branch --set-upstream-to=base");
  repo.commit_file("b.txt", "b\n", "second");
  repo.commit_file("c.txt", "c\n", "third");
  std::vector<std::string> warnings;
  auto git = inspect_session_git(repo.path().string(), warnings);
  EXPECT_EQ(git.dirty_files, 0u);
  EXPECT_EQ(git.ahead, 2u);
  EXPECT_EQ(git.behind, 0u);
}

// A linked worktree's .git file names its git directory; the flags are read there.
TEST(SessionGitInspection, FollowsAGitdirFileAndIgnoresOneWithoutThePrefix) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  qz::testing::ScopedTempDir outside;
  const fs::path worktree = outside.path() / "wt";
  repo.git("worktree add -q -b side " + worktree.string());
  const auto git_dir = resolve_checkout_git_dir(worktree);
  ASSERT_TRUE(git_dir.has_value());
  EXPECT_EQ(fs::canonical(*git_dir), fs::canonical(repo.path() / ".git" / "worktrees" / "wt"));
  qz::testing::write_text_file(*git_dir / "MERGE_HEAD");
  std::vector<std::string> warnings;
  EXPECT_TRUE(inspect_session_git(worktree.string(), warnings).has_merge_head);

  // A relative link is taken from the checkout.
  qz::testing::write_text_file(worktree / ".git", "gitdir: ../elsewhere\n");
  EXPECT_EQ(resolve_checkout_git_dir(worktree), worktree / "../elsewhere");

  qz::testing::write_text_file(worktree / ".git", "not a link\n");
  EXPECT_EQ(resolve_checkout_git_dir(worktree), std::nullopt);
  auto git = inspect_session_git(worktree.string(), warnings);
  EXPECT_FALSE(git.has_merge_head);
  EXPECT_THAT(warnings, IsEmpty());
}

TEST(SessionGitInspection, AMissingCheckoutIsReported) {
  qz::testing::ScopedTempDir dir;
  std::vector<std::string> warnings;
  auto none = inspect_session_git(std::nullopt, warnings);
  EXPECT_EQ(none.inspected_path, std::nullopt);
  auto gone = inspect_session_git((dir.path() / "gone").string(), warnings);
  EXPECT_EQ(gone.inspected_path, (dir.path() / "gone").string());
  EXPECT_EQ(gone.branch, std::nullopt);
  EXPECT_EQ(gone.dirty_files, std::nullopt);
  EXPECT_FALSE(gone.has_index_lock);
  EXPECT_THAT(warnings, ElementsAre("The session's checkout directory no longer exists on disk."));
}

TEST(SameCheckoutPath, ComparesResolvedFoldersElseTexts) {
  qz::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "repo");
  fs::create_directory_symlink(dir.path() / "repo", dir.path() / "link");
  const std::string repo = (dir.path() / "repo").string();
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {repo, repo + "//", true},
      {repo, (dir.path() / "link").string(), true},
      {repo, (dir.path() / "repo" / ".." / "repo").string(), true},
      {"/no/such/place/", "/no/such/place", true},
      {"/no/such/Place", "/no/such/place", false},  // case counts on Linux
      {"C:\\work", "C:/work", false},
      {repo, (dir.path() / "other").string(), false},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(same_checkout_path(test_case.a, test_case.b), test_case.same) << test_case.a << " vs " << test_case.b;
  }
}

}  // namespace
}  // namespace qz::sessions
