/*
 * Checks where managed worktrees are placed and how folders already found there are treated. A
 * worktree's path is the root, then a key hashed from the project's canonical path, then a folder
 * name derived from the branch. The root comes from the settings file or from the QUILLARBOR_HOME
 * override, and preparing it makes it private to the user. The last tests work under a managed
 * root with a real repository and show which leftovers are deleted and which are preserved.
 */
#include "worktree/storage/worktree_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include "git/worktrees/checkout_location.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/storage/leftover_location.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;
namespace fs = std::filesystem;

// Folder names are derived per character, never left empty, never suffixed.
TEST(WorktreeLayoutTest, BranchFolderNames) {
  // `feature/x_y` shows slash and underscore turning into dashes, and `-Keep-Case-` shows outer
  // dashes trimmed with case kept. When nothing is left, as with `--`, the name falls back to
  // `wt`. The literal for `a-b` is split in two because `b` is a hex digit and would otherwise be
  // read as part of the escape before it.
  struct Case {
    std::string branch;
    std::string folder;
  } cases[] = {
      {"feature/x_y", "feature-x-y"}, {"release/1.2", "release-1-2"}, {"--", "wt"},
      {"\xc3\xa9", "wt"},            {"a\xc3\xa9" "b", "a-b"},      {"-Keep-Case-", "Keep-Case"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    EXPECT_EQ(branch_folder_name(c.branch), c.folder);
  }
}

// The key is FNV-1a over the canonical bytes: a linked path to the same
// project gets the same key, a different project another.
TEST(WorktreeLayoutTest, ProjectKeyHashesTheCanonicalPath) {
  // Fixed reference values pin the hash: a changed function would give every existing project a
  // new key and so a new folder.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  qz::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "Project");
  fs::create_directory_symlink(dir.path() / "Project", dir.path() / "alias");
  const auto key = project_worktree_key(dir.path() / "Project");
  // A 64-bit hash printed as hex, padded with zeros to 16 digits, so the length does not depend on
  // the value.
  EXPECT_EQ(key.size(), 16U);
  EXPECT_EQ(key, fmt::format("{:016x}", fnv1a_64(fs::canonical(dir.path() / "Project").string())));
  EXPECT_EQ(project_worktree_key(dir.path() / "alias"), key);
  // Needs a case-sensitive file system, where `project` is a second folder beside `Project`.
  fs::create_directories(dir.path() / "project");
  EXPECT_NE(project_worktree_key(dir.path() / "project"), key);
  // The path goes through the alias but carries the key of the folder it names, and the branch
  // `a/b` becomes one component, `a-b`.
  EXPECT_EQ(session_worktree_path("/r", dir.path() / "alias", "a/b"), fs::path("/r") / key / "a-b");
}

TEST(WorktreeLayoutTest, OverlapAndLenientResolution) {
  qz::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "project");
  // The inner path does not exist, so overlap has to be decided without requiring it on disk. The
  // next lines add the reverse nesting and a sibling that shares only the first letters of the
  // name.
  EXPECT_TRUE(paths_overlap(dir.path() / "project" / "missing" / "root", dir.path() / "project"));
  EXPECT_TRUE(paths_overlap(dir.path(), dir.path() / "project"));
  EXPECT_FALSE(paths_overlap(dir.path() / "projectX", dir.path() / "project"));
  // The part that exists is made canonical and the missing tail `a/b` is appended as given.
  EXPECT_EQ(canonicalize_lenient(dir.path() / "project" / "a" / "b"), fs::canonical(dir.path()) / "project" / "a" / "b");
  // The strict variant fails on a missing path and puts the caller's label at the start of the
  // message.
  EXPECT_THAT(git::canonicalize_labeled(dir.path() / "nope", "project workspace"),
              HasError("project workspace does not exist: " + (dir.path() / "nope").string()));
}

// Roots are private to the user: created 0700, a loose one narrowed. A root
// reached through a link is the folder it names (one placed on another disk,
// a home folder whose .quillarbor is a link); a link to a file is no root.
TEST(WorktreeLayoutTest, ManagedRootsArePrivate) {
  qz::testing::ScopedTempDir dir;
  // Neither `home` nor `worktrees` exists yet, so the call has to create both levels.
  const auto root = dir.path() / "home" / "worktrees";
  ASSERT_THAT(prepare_private_worktree_root(root), IsOk());
  struct stat info {};
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // Loosens the root on purpose, so that the second call meets an existing folder that it must
  // narrow.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_THAT(prepare_private_worktree_root(root), IsOk());
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  fs::create_directory_symlink(root, dir.path() / "linked");
  EXPECT_THAT(prepare_private_worktree_root(dir.path() / "linked"), IsOk());
  // The link itself must survive; preparing the root may not swap it for a real directory.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "linked"));
  qz::testing::write_text_file(dir.path() / "file");
  fs::create_symlink(dir.path() / "file", dir.path() / "file-link");
  EXPECT_FALSE(prepare_private_worktree_root(dir.path() / "file-link").has_value());
}

// QUILLARBOR_HOME overrides the configured roots: they neither receive new
// worktrees nor count as managed while it is set.
TEST(WorktreeRootsTest, HomeOverridesTheConfiguredRoots) {
  qz::testing::ScopedTempDir dir;
  // Points the settings lookup at the temp directory, so the test reads the settings.json written
  // below.
  qz::testing::ScopedEnv data_env("QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string());
  const auto configured = dir.path() / "configured";
  const auto listed = dir.path() / "listed";
  fs::create_directories(listed / "wt");
  // The relative entry stands next to a usable one, and `listed` must still count as managed
  // despite it.
  qz::testing::write_text_file(dir.path() / "data" / "settings.json",
                               "{\"isolatedWorktreeRoot\": \"" + configured.string() +
                                   "\", \"managedWorktreeRoots\": [\"" + listed.string() + "\", \"relative/root\"]}");
  {
    // Unset explicitly, since the variable may be present in the environment the tests run in. The
    // block ends before the variable is set for the second half.
    qz::testing::ScopedEnv home_env("QUILLARBOR_HOME", std::nullopt);
    // The configured root was never created, so resolving it only yields a path and does not
    // depend on the folder.
    EXPECT_EQ(resolve_worktree_root(dir.path() / "project"), configured);
    EXPECT_TRUE(git::is_within_managed_worktree_roots(listed / "wt"));
  }
  qz::testing::ScopedEnv home_env("QUILLARBOR_HOME", (dir.path() / "home").string());
  // The override is extended by `worktrees`; the home folder itself is not the root.
  EXPECT_EQ(resolve_worktree_root(dir.path() / "project"), dir.path() / "home" / "worktrees");
  EXPECT_FALSE(git::is_within_managed_worktree_roots(listed / "wt"));
}

class LeftoverLocationTest : public testing::ManagedRepoTest {};

// Only an empty directory under a managed root is removed; everything else is kept and named.
TEST_F(LeftoverLocationTest, OnlyAnEmptyManagedDirectoryIsRemoved) {
  fs::create_directories(root() / "key" / "empty");
  // The call acts as well as reports: it deletes the empty folder, which is why the same call
  // below answers kMissing.
  EXPECT_THAT(inspect_leftover_location(root() / "key" / "empty"),
              qz::testing::HasValue(LeftoverLocationState::kRemovedEmpty));
  EXPECT_FALSE(fs::exists(root() / "key" / "empty"));
  EXPECT_THAT(inspect_leftover_location(root() / "key" / "empty"),
              qz::testing::HasValue(LeftoverLocationState::kMissing));

  qz::testing::ScopedTempDir outside;
  // Just as empty as the folder above, so only its place outside the managed roots saves it.
  fs::create_directories(outside.path() / "empty");
  EXPECT_THAT(inspect_leftover_location(outside.path() / "empty"),
              qz::testing::HasValue(LeftoverLocationState::kPreservedOutsideManagedRoot));
  EXPECT_TRUE(fs::exists(outside.path() / "empty"));

  qz::testing::write_text_file(root() / "key" / "full" / "nested" / "file");
  // The link's target is an empty directory. Were the link followed, it would look removable; it
  // counts as occupied instead.
  fs::create_directory_symlink(outside.path() / "empty", root() / "key" / "link");
  for (const char* name : {"full", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(inspect_leftover_location(root() / "key" / name),
                qz::testing::HasValue(LeftoverLocationState::kPreservedOccupied));
  }
  // The preserved state becomes an error here: `message` is the general sentence, while `raw`
  // carries the path and the state's name without its leading k.
  auto refused = ensure_worktree_location_free(root() / "key" / "full");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, git::GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(refused.error().message, "The isolated workspace location already exists. Quillarbor kept it unchanged.");
  EXPECT_EQ(refused.error().raw, "Preserved " + (root() / "key" / "full").string() + " (PreservedOccupied)");
  EXPECT_TRUE(fs::exists(root() / "key" / "full" / "nested" / "file"));
}

TEST_F(LeftoverLocationTest, ALiveLinkedWorktreeIsPreserved) {
  fs::create_directories(root());
  // The path is quoted because the arguments are handed over as one command string.
  repo_.git("worktree add -q -b live " + qz::testing::shell_quote((root() / "live").string()));
  EXPECT_TRUE(is_linked_worktree(root() / "live"));
  EXPECT_FALSE(is_linked_worktree(project()));
  // Below the top git spells the main checkout's two folders differently.
  fs::create_directories(project() / "sub");
  // Made by hand inside the linked worktree, to show that a folder below its top is recognised as
  // well.
  fs::create_directories(root() / "live" / "sub");
  EXPECT_FALSE(is_linked_worktree(project() / "sub"));
  EXPECT_TRUE(is_linked_worktree(root() / "live" / "sub"));
  // The folder is not empty either, as git puts a .git file in it, yet the more exact
  // live-worktree state is reported and not kPreservedOccupied.
  EXPECT_THAT(inspect_leftover_location(root() / "live"),
              qz::testing::HasValue(LeftoverLocationState::kPreservedLiveWorktree));
}

}  // namespace
}  // namespace qz::worktree
