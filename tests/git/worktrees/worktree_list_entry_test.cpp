/*
 * Checks the steps that build one worktree record and decide whether its folder is managed.
 * Flushing turns the values gathered so far into an entry, asks the supplied check about its path
 * and leaves the gathered values empty for the next one. The test for lying inside a root runs on
 * real folders and links.
 */
#include "git/worktrees/worktree_list_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "git/worktrees/managed_worktree_path.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

// Catches an entry appended without a path, pending values leaking into the
// next entry, and a branch kept with its refs/heads/ prefix.
TEST(FlushWorktreeEntry, AppendsOnlyWithAPathAndAlwaysClears) {
  std::vector<WorktreeListEntry> entries;
  std::vector<std::filesystem::path> asked;
  // Notes each path it is asked about, so the test can count the calls as well as use the answers.
  const ManagedPathCheck managed = [&](const std::filesystem::path& path) {
    asked.push_back(path);
    return path == "/roots/wt";
  };

  PendingWorktreeEntry pending{
      .path = std::nullopt, .head = "abc", .branch = "refs/heads/x", .locked = true, .prunable = false};
  flush_worktree_entry(entries, pending, managed);
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(pending.head || pending.branch || pending.locked);

  pending = {.path = "/repo", .head = "111", .branch = "refs/heads/main", .locked = false, .prunable = false};
  flush_worktree_entry(entries, pending, managed);
  pending = {.path = "/roots/wt", .head = "222", .branch = std::nullopt, .locked = true, .prunable = true};
  flush_worktree_entry(entries, pending, managed);
  EXPECT_FALSE(pending.path.has_value());

  ASSERT_EQ(entries.size(), 2U);
  // refs/heads/main has lost its prefix. is_main stays false even for this first entry: flushing
  // does not set it.
  EXPECT_EQ(entries[0], (WorktreeListEntry{.path = "/repo",
                                           .branch = "main",
                                           .head = "111",
                                           .is_main = false,
                                           .locked = false,
                                           .managed = false,
                                           .prunable = false}));
  EXPECT_EQ(entries[1], (WorktreeListEntry{.path = "/roots/wt",
                                           .branch = std::nullopt,
                                           .head = "222",
                                           .is_main = false,
                                           .locked = true,
                                           .managed = true,
                                           .prunable = true}));
  // Three flushes but two questions: the entry without a path is dropped before the check is
  // asked.
  EXPECT_EQ(asked.size(), 2U);
}

TEST(ConflictSaveError, IsAnUnknownErrorWithTheFailureAsRaw) {
  const GitOpError error = conflict_save_error("Permission denied (os error 13)");
  EXPECT_EQ(error, (GitOpError{GitOpErrorKind::kUnknown, "Couldn't save the edited file.",
                               "Permission denied (os error 13)", {}}));
}

// Catches a prefix match ("/x/rootX" inside "/x/root") and a link that leads
// out of the root counted as inside.
TEST(ManagedWorktreePath, InsideARootComponentByComponentAfterLinks) {
  qz::testing::ScopedTempDir dir;
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "wt");
  std::filesystem::create_directories(dir.path() / "rootX");
  std::filesystem::create_directories(dir.path() / "outside");
  // The link's own path starts with the root, but it resolves to the sibling folder outside, which
  // is why escape counts as not managed below.
  std::filesystem::create_directory_symlink(dir.path() / "outside", root / "escape");
  const std::vector<std::string> roots = {root.string()};

  struct Case {
    std::filesystem::path path;
    bool managed;
  };
  // The root itself counts as inside, and a path need not exist yet. A relative path is not
  // managed.
  const Case cases[] = {
      {root / "wt", true},
      {root, true},
      {root / "not-yet-created", true},
      {dir.path() / "rootX", false},
      {root / "escape", false},
      {"relative/wt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(is_inside_any_root(c.path, roots), c.managed);
  }
  // With no roots nothing is inside, not even a path that passed above.
  EXPECT_FALSE(is_inside_any_root(root / "wt", {}));
}

}  // namespace
}  // namespace qz::git
