/*
 * These tests run the registry queries against real repositories and linked worktrees: which
 * worktrees exist, whether a checkout is clean, whether its commit is reached from the project,
 * and whether a folder holds anything but folders. Most tests add a worktree under the managed
 * root, change one thing on disk and ask again, so the order of steps within a test matters. The
 * status tests also cover how the answer is obtained, from a status read earlier or with the index
 * written back.
 */
#include "worktree/registry/worktree_registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "git/runner/git_wrappers.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "worktree/managed_repo_fixture.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
namespace fs = std::filesystem;

class WorktreeRegistryTest : public testing::ManagedRepoTest {
 protected:
  // The -b option creates the branch and fails if it exists, so a test needs a new name for each
  // worktree.
  void add_worktree(const std::string& branch, const fs::path& path) const {
    fs::create_directories(path.parent_path());
    repo_.git("worktree add -q -b " + branch + " " + qz::testing::shell_quote(path.string()));
  }
};

TEST_F(WorktreeRegistryTest, ListsEveryRegisteredWorktree) {
  add_worktree("feature/x", root() / "k" / "x");
  repo_.git("worktree lock " + qz::testing::shell_quote((root() / "k" / "x").string()));
  const auto entries = list_worktree_registry(project());
  ASSERT_THAT(entries, IsOk());
  ASSERT_EQ(entries->size(), 2U);
  // Git lists the main worktree first. It is not managed, because the project lies outside
  // "<home>/worktrees".
  EXPECT_TRUE((*entries)[0].is_main);
  EXPECT_FALSE((*entries)[0].managed);
  EXPECT_EQ((*entries)[1].branch, "feature/x");
  EXPECT_TRUE((*entries)[1].locked);
  EXPECT_TRUE((*entries)[1].managed);
  // The trailing "." still matches, so paths are not compared as plain text.
  EXPECT_TRUE(is_path_registered(*entries, root() / "k" / "x" / "." ));
  EXPECT_FALSE(is_path_registered(*entries, root() / "k" / "y"));

  qz::testing::ScopedTempDir plain;
  EXPECT_THAT(list_worktree_registry(plain.path()),
              HasError("Cannot inspect the worktree registry outside a Git repository"));
}

// Only the shared node_modules link of the session workspace is not a change.
TEST_F(WorktreeRegistryTest, CleanStatusIgnoresOnlyTheSharedDependencyLink) {
  // Committed before the worktree is added, so that the new checkout contains apps/web as well.
  repo_.commit_file("apps/web/index.js", "x\n", "web");
  const auto checkout = root() / "k" / "web";
  add_worktree("web", checkout);
  const auto workspace = checkout / "apps" / "web";
  const auto project_web = project() / "apps" / "web";
  EXPECT_THAT(checkout_status_is_clean(project_web, checkout, workspace), qz::testing::HasValue(true));

  // The link leads to the project's own node_modules, the one target that is ignored.
  qz::testing::write_text_file(project_web / "node_modules" / "dep.js");
  fs::create_directory_symlink(project_web / "node_modules", workspace / "node_modules");
  EXPECT_THAT(checkout_status_is_clean(project_web, checkout, workspace), qz::testing::HasValue(true));

  fs::remove(workspace / "node_modules");
  // Same link name but another target, so it counts as a change.
  qz::testing::write_text_file(project() / "elsewhere" / "dep.js");
  fs::create_directory_symlink(project() / "elsewhere", workspace / "node_modules");
  EXPECT_THAT(checkout_status_is_clean(project_web, checkout, workspace), qz::testing::HasValue(false));

  // The link is taken away first, which leaves the edited file as the only reason for a dirty
  // status.
  fs::remove(workspace / "node_modules");
  qz::testing::write_text_file(workspace / "index.js", "edited\n");
  EXPECT_THAT(checkout_status_is_clean(project_web, checkout, workspace), qz::testing::HasValue(false));
}

// A status read beforehand (beside other checks) answers as one read by the
// check itself, and a failed read is the check's failure.
TEST_F(WorktreeRegistryTest, StatusReadBeforehandGivesTheSameAnswer) {
  repo_.commit_file("apps/web/index.js", "x\n", "web");
  const auto checkout = root() / "k" / "early";
  add_worktree("early", checkout);
  const auto workspace = checkout / "apps" / "web";
  const auto project_web = project() / "apps" / "web";
  // Runs the check both ways and fails if one succeeds where the other does not, or if their
  // answers differ. Two failures count as agreement, and the first is returned.
  auto both = [&]() -> Result<bool, std::string> {
    auto read_first = checkout_status_is_clean(project_web, checkout, workspace, read_checkout_status(checkout));
    auto read_by_check = checkout_status_is_clean(project_web, checkout, workspace);
    if (read_first.has_value() != read_by_check.has_value() || read_first.value_or(false) != read_by_check.value_or(false)) {
      return fail(std::string("the two reads answer differently"));
    }
    return read_first;
  };
  EXPECT_THAT(both(), qz::testing::HasValue(true));
  qz::testing::write_text_file(project_web / "node_modules" / "dep.js");
  fs::create_directory_symlink(project_web / "node_modules", workspace / "node_modules");
  EXPECT_THAT(both(), qz::testing::HasValue(true));
  qz::testing::write_text_file(workspace / "index.js", "edited\n");
  EXPECT_THAT(both(), qz::testing::HasValue(false));

  // The checkout itself can still be read here, so this error can only be the one passed in,
  // returned word for word.
  EXPECT_THAT(checkout_status_is_clean(project_web, checkout, workspace,
                                       fail(std::string("Could not inspect checkout status: gone"))),
              HasError("Could not inspect checkout status: gone"));
  EXPECT_THAT(read_checkout_status(root() / "k" / "missing"), 
              qz::testing::HasErrorContaining("Could not inspect checkout status: "));
}

// A status writes the checkout's index back only when a refresh is asked
// for, and never while the repository defines a clean filter (switched off
// for the run, it would compare unfiltered content). A file dated ahead of
// the index keeps the index in need of a refresh, so git writes it whenever
// it may; the answer is the same either way.
TEST_F(WorktreeRegistryTest, OnlyAnAskedForStatusRefreshesTheIndex) {
  const auto checkout = root() / "k" / "refreshed";
  add_worktree("refreshed", checkout);
  // A linked worktree keeps its index in its own git directory, so git is asked for the path. If
  // git fails, the empty path does not exist and the next assertion stops the test.
  const fs::path index = git::git_stdout_trimmed(checkout, {"rev-parse", "--path-format=absolute", "--git-path", "index"})
                             .value_or(std::string());
  ASSERT_TRUE(fs::exists(index));
  const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(24);
  for (const auto& entry : fs::recursive_directory_iterator(checkout)) {
    // The .git file of a linked worktree points to its git directory and is not tracked, so its
    // date is left alone.
    if (entry.is_regular_file() && entry.path().filename() != ".git") fs::last_write_time(entry.path(), ahead);
  }
  // Git writes a new index beside the old one and renames it into place, so a rewrite shows as a
  // new inode number even when the content is equal. A failed stat gives 0.
  auto index_inode = [&] {
    struct stat info {};
    return ::stat(index.c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };

  const auto before = index_inode();
  EXPECT_THAT(checkout_status_is_clean(project(), checkout, checkout), qz::testing::HasValue(true));
  EXPECT_EQ(index_inode(), before) << "a read-only status rewrote the index";
  EXPECT_THAT(checkout_status_is_clean(project(), checkout, checkout, StatusIndexUse::kRefresh),
              qz::testing::HasValue(true));
  const auto refreshed = index_inode();
  EXPECT_NE(refreshed, before) << "the refreshing status left the index as it was";

  // Linked worktrees share the repository's configuration, so this reaches the checkout too. No
  // file is assigned the filter; its being defined is enough to prevent the refresh.
  repo_.git("config filter.crypt.clean cat");
  EXPECT_THAT(checkout_status_is_clean(project(), checkout, checkout, StatusIndexUse::kRefresh),
              qz::testing::HasValue(true));
  EXPECT_EQ(index_inode(), refreshed) << "the index was refreshed with a clean filter switched off";
}

TEST_F(WorktreeRegistryTest, CommitReachability) {
  const auto checkout = root() / "k" / "merged";
  add_worktree("merged", checkout);
  // The new branch still stands at the project's HEAD, so its commit is reached.
  EXPECT_TRUE(checkout_head_reached(project(), checkout));
  qz::testing::write_text_file(checkout / "new.txt");
  // The commit goes onto the worktree's branch and the project's HEAD stays behind, so the
  // checkout's head is no longer reached.
  ASSERT_EQ(std::system(("cd " + qz::testing::shell_quote(checkout.string()) +
                         " && git add new.txt && git commit -q -m new >/dev/null 2>&1")
                            .c_str()),
            0);
  EXPECT_FALSE(checkout_head_reached(project(), checkout));
  // A name that is no commit answers false.
  EXPECT_FALSE(commit_reached_by_head_or_upstream(project(), "not-a-commit"));
}

TEST(HasNonDirectoryContentTest, OnlyEmptyFoldersAreEmpty) {
  qz::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "a" / "b" / "c");
  fs::create_directories(dir.path() / "d");
  EXPECT_FALSE(has_non_directory_content(dir.path()));
  // An empty file counts as content, even three folders down.
  qz::testing::write_text_file(dir.path() / "a" / "b" / "c" / "zero", "");
  EXPECT_TRUE(has_non_directory_content(dir.path()));
  fs::remove(dir.path() / "a" / "b" / "c" / "zero");
  // The link leads to an empty folder but counts as content itself.
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "a" / "link");
  EXPECT_TRUE(has_non_directory_content(dir.path()));
  // A path that does not exist is reported as having content, so false means the folder was there
  // and held only folders.
  EXPECT_TRUE(has_non_directory_content(dir.path() / "missing"));
}

}  // namespace
}  // namespace qz::worktree
