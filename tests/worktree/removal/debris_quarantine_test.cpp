/*
 * Checks how leftover worktree folders are moved into the .trash folder under the managed root,
 * and which paths are refused. The caller passes the stamp, so the tests can force a name
 * collision and predict the target path exactly. The folder that held the debris goes too once its
 * last entry has been moved.
 */
#include "worktree/quarantine/debris_quarantine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "worktree/quarantine/managed_roots.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;
using qz::testing::HasError;

class DebrisQuarantineTest : public testing::RemovalRepoTest {};

TEST_F(DebrisQuarantineTest, SameNameInTheSameMillisecondGetsTheNextStamp) {
  const auto key_folder = root() / project_worktree_key(project());
  qz::testing::write_text_file(key_folder / "leftover" / "a.txt", "a");
  // The second entry keeps the key folder occupied until the last move of this test.
  qz::testing::write_text_file(key_folder / "other" / "keep.txt", "b");

  auto first = quarantine_worktree_debris(project(), key_folder / "leftover", 1000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, root() / ".trash" / "leftover-1000");
  EXPECT_EQ(qz::testing::read_text_file(*first / "a.txt"), "a");

  qz::testing::write_text_file(key_folder / "leftover" / "b.txt", "b");
  // The name leftover-1000 is taken by the first move, so the same stamp yields leftover-1001 and
  // the earlier content is not overwritten.
  auto second = quarantine_worktree_debris(project(), key_folder / "leftover", 1000);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, root() / ".trash" / "leftover-1001");
  // A folder that still holds something stays.
  EXPECT_TRUE(fs::exists(key_folder));

  // This was the last entry, so the emptied key folder is removed along with the move.
  auto last = quarantine_worktree_debris(project(), key_folder / "other", 5);
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(fs::exists(key_folder));
}

TEST_F(DebrisQuarantineTest, RefusesMissingOutsideAndAlreadyQuarantinedPaths) {
  const auto missing = root() / "missing";
  EXPECT_THAT(quarantine_worktree_debris(project(), missing, 1),
              HasError("The debris path no longer exists, nothing to quarantine: " + missing.string()));

  qz::testing::ScopedTempDir outside;
  EXPECT_THAT(quarantine_worktree_debris(project(), outside.path(), 1),
              HasError("Refusing to quarantine a path outside the managed Quillarbor worktree roots: " +
                       outside.path().string()));
  // Neither refusal created the trash folder: the path is checked before anything is set up.
  EXPECT_FALSE(fs::exists(root() / ".trash"));

  // This path lies under the managed root, so it needs a refusal of its own; otherwise trash could
  // be moved into trash again.
  qz::testing::write_text_file(root() / ".trash" / "old-1" / "x", "x");
  EXPECT_THAT(quarantine_worktree_debris(project(), root() / ".trash" / "old-1", 1),
              HasError("The path is already quarantined under " + (root() / ".trash").string() + ": " +
                       (root() / ".trash" / "old-1").string()));
}

TEST_F(DebrisQuarantineTest, WithHomeSetOnlyTheDefaultRootIsManaged) {
  EXPECT_EQ(managed_worktree_roots(project()), std::vector<fs::path>{root()});
}

}  // namespace
}  // namespace qz::worktree
