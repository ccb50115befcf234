#include "sessions/cleanup/isolated_workspace_removal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/guards/repository_lock.hpp"
#include "sessions/cleanup/cleanup_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::IsOk;
using ::qz::testing::read_text_file;
using ::qz::testing::write_text_file;

class IsolatedWorkspaceRemovalTest : public testing::CleanupFixture {
 protected:
  Result<git::GitOpResult, git::GitOpError> detach(const fs::path& workspace, bool force = false) {
    auto repository = git::lock_repository_mutex(project());
    return detach_worktree_shared_environment(repository, project(), workspace, force);
  }
};

// Each kind of folder gets its class; nothing is changed by looking.
TEST_F(IsolatedWorkspaceRemovalTest, ClassifiesFolders) {
  const auto clean = add_worktree("qz/clean");
  const auto dirty = add_worktree("qz/dirty");
  write_text_file(dirty / "notes.txt");
  const auto empty_dirs = root() / "leftover" / "empty";
  fs::create_directories(empty_dirs / "a" / "b");
  const auto with_file = root() / "leftover" / "files";
  write_text_file(with_file / "a" / "left.txt");

  struct Case {
    const char* name;
    fs::path folder;
    CleanupPathClass expected;
  };
  const Case cases[] = {
      {"clean worktree", clean, CleanupPathClass::kClean},
      {"untracked file", dirty, CleanupPathClass::kDirty},
      {"only empty folders", empty_dirs, CleanupPathClass::kClean},
      {"not a work tree, holds a file", with_file, CleanupPathClass::kDebris},
      {"missing", root() / "gone", CleanupPathClass::kSkipped},
      {"outside the managed root", project(), CleanupPathClass::kSkipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_cleanup_path(project(), c.folder), c.expected);
  }
  EXPECT_TRUE(fs::exists(dirty / "notes.txt"));
}

// The shared node_modules and environment links are detached as links: the
// project's own dependencies and environment file survive the removal.
TEST_F(IsolatedWorkspaceRemovalTest, DetachesSharedLinksBeforeRemoving) {
  write_text_file(project() / "node_modules" / "left-pad" / "index.js", "module");
  write_text_file(project() / ".env", "SECRET=1");
  const auto workspace = add_worktree("qz/linked");
  fs::create_directory_symlink(project() / "node_modules", workspace / "node_modules");
  fs::create_symlink(project() / ".env", workspace / ".env");

  auto removed = detach(workspace);
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(removed->message, "Removed the isolated workspace.");
  EXPECT_FALSE(fs::exists(workspace));
  EXPECT_FALSE(fs::exists(workspace.parent_path()));
  EXPECT_FALSE(is_registered(workspace));
  EXPECT_EQ(read_text_file(project() / "node_modules" / "left-pad" / "index.js"), "module");
  EXPECT_EQ(read_text_file(project() / ".env"), "SECRET=1");
}

// A workspace's own node_modules is not the project's: it is not unlinked
// (git removes it with the worktree), and the project's stays.
TEST_F(IsolatedWorkspaceRemovalTest, OwnDependenciesAreNotDetached) {
  write_text_file(project() / "node_modules" / "dep.js", "project");
  const auto workspace = add_worktree("qz/own");
  write_text_file(workspace / "node_modules" / "dep.js", "own");
  ASSERT_THAT(detach(workspace), IsOk());
  EXPECT_EQ(read_text_file(project() / "node_modules" / "dep.js"), "project");
}

// git's refusal of a dirty worktree maps to DirtyTree; force removes it.
TEST_F(IsolatedWorkspaceRemovalTest, DirtyWorktreeNeedsForce) {
  const auto workspace = add_worktree("qz/dirty");
  write_text_file(workspace / "draft.txt");
  auto refused = detach(workspace);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, git::GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(refused.error().message,
            "The workspace has uncommitted changes \xE2\x80\x94 commit or discard them, or remove with force.");
  EXPECT_FALSE(refused.error().raw.empty());
  EXPECT_TRUE(fs::exists(workspace / "draft.txt"));
  EXPECT_THAT(detach(workspace, true), IsOk());
  EXPECT_FALSE(fs::exists(workspace));
}

// A repository folder that is not a work tree is refused before anything runs.
TEST_F(IsolatedWorkspaceRemovalTest, NotARepositoryIsRefused) {
  testing::ScopedTempDir plain;
  auto repository = git::lock_repository_mutex(plain.path());
  auto refused = detach_worktree_shared_environment(repository, plain.path(), plain.path() / "w", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, git::GitOpErrorKind::kNotARepo);
  EXPECT_EQ(refused.error().message, "This folder is not a Git repository.");
}

}  // namespace
}  // namespace qz::sessions
