#include "sessions/cleanup/proven_worktree_cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/guards/repository_lock.hpp"
#include "sessions/cleanup/cleanup_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

namespace fs = std::filesystem;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::qz::testing::write_text_file;
using ::testing::HasSubstr;
using worktree::WorktreeSweepOutcome;

class ProvenWorktreeCleanupTest : public testing::CleanupFixture {
 protected:
  // A session worktree whose one commit was merged into main.
  fs::path integrated_worktree() {
    const auto worktree = add_worktree("qz/feature");
    repo_.git("-C " + testing::shell_quote(worktree.string()) + " commit -q --allow-empty -m work");
    repo_.git("merge -q --ff-only qz/feature");
    return worktree;
  }

  Result<ProvenCleanup, std::string> prove(const fs::path& worktree, const std::string& commit) {
    auto repository = git::lock_repository_mutex(project());
    return prove_worktree_cleanup(repository, {project(), worktree, "qz/feature", "main", commit});
  }
};

// The integrated worktree goes, path and registration both.
TEST_F(ProvenWorktreeCleanupTest, RemovesAnIntegratedWorktree) {
  const auto worktree = integrated_worktree();
  auto cleaned = prove(worktree, rev("qz/feature"));
  ASSERT_THAT(cleaned, IsOk());
  EXPECT_EQ(cleaned->outcome, WorktreeSweepOutcome::kRemoved);
  EXPECT_EQ(cleaned->text, std::nullopt);
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_FALSE(is_registered(worktree));
}

// Without the exact proof nothing on disk is touched.
TEST_F(ProvenWorktreeCleanupTest, UnprovenIntegrationTouchesNothing) {
  const auto worktree = add_worktree("qz/feature");
  repo_.git("-C " + testing::shell_quote(worktree.string()) + " commit -q --allow-empty -m unmerged");
  EXPECT_THAT(prove(worktree, rev("qz/feature")),
              HasError("The exact source commit is not positively proven in the expected base branch."));
  auto moved = prove(worktree, rev("main"));
  ASSERT_FALSE(moved.has_value());
  EXPECT_THAT(moved.error(), HasSubstr("The exact source/base integration proof failed before cleanup: The source "
                                       "branch changed after its integration was reviewed. ("));
  EXPECT_TRUE(fs::exists(worktree));
  EXPECT_TRUE(is_registered(worktree));
}

// A path already gone: a stale registration is pruned; either way the outcome is removed without a note.
TEST_F(ProvenWorktreeCleanupTest, GonePathIsPrunedOrAlreadyAbsent) {
  const auto worktree = integrated_worktree();
  const auto commit = rev("qz/feature");
  fs::remove_all(worktree);
  ASSERT_TRUE(is_registered(worktree));
  auto pruned = prove(worktree, commit);
  ASSERT_THAT(pruned, IsOk());
  EXPECT_EQ(pruned->outcome, WorktreeSweepOutcome::kRemoved);
  EXPECT_EQ(pruned->text, std::nullopt);
  EXPECT_FALSE(is_registered(worktree));
  auto again = prove(worktree, commit);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->outcome, WorktreeSweepOutcome::kRemoved);
}

// A worktree path that cannot be looked at (below a regular file) stops the
// clean-up with the system's error and its code.
TEST_F(ProvenWorktreeCleanupTest, UninspectablePathFailsWithTheSystemError) {
  const auto worktree = integrated_worktree();
  write_text_file(root() / "plain-file", "not a folder");
  EXPECT_THAT(prove(root() / "plain-file" / "wt", rev("qz/feature")),
              HasError("Couldn't inspect the cleanup worktree path: Not a directory (os error 20)"));
  EXPECT_TRUE(fs::exists(worktree));
}

// Uncommitted work keeps the worktree as it is.
TEST_F(ProvenWorktreeCleanupTest, DirtyWorktreeIsKept) {
  const auto worktree = integrated_worktree();
  write_text_file(worktree / "draft.txt");
  auto kept = prove(worktree, rev("qz/feature"));
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->outcome, WorktreeSweepOutcome::kKeptDirty);
  EXPECT_TRUE(fs::exists(worktree / "draft.txt"));
}

// Leftover files of an interrupted removal are quarantined, never deleted,
// and the note says where they went.
TEST_F(ProvenWorktreeCleanupTest, DebrisIsQuarantined) {
  const auto worktree = integrated_worktree();
  const auto commit = rev("qz/feature");
  fs::remove_all(worktree);
  repo_.git("worktree prune");
  write_text_file(worktree / "leftover" / "build.log", "kept");
  auto cleaned = prove(worktree, commit);
  ASSERT_THAT(cleaned, IsOk());
  EXPECT_EQ(cleaned->outcome, WorktreeSweepOutcome::kRemoved);
  ASSERT_TRUE(cleaned->text.has_value());
  const std::string prefix = "Leftover files from the interrupted worktree removal were moved to ";
  const std::string suffix = " and will be cleared automatically after 7 days.";
  ASSERT_TRUE(cleaned->text->starts_with(prefix) && cleaned->text->ends_with(suffix)) << *cleaned->text;
  const fs::path moved =
      cleaned->text->substr(prefix.size(), cleaned->text->size() - prefix.size() - suffix.size());
  EXPECT_FALSE(fs::exists(worktree));
  EXPECT_EQ(moved.parent_path(), root() / ".trash");
  EXPECT_TRUE(fs::exists(moved / "leftover" / "build.log")) << moved;
}

// A failed quarantine is kept debris with its message; the path stays.
TEST_F(ProvenWorktreeCleanupTest, FailedQuarantineKeepsTheDebris) {
  // The branch's own checkout is gone already: a branch still checked out
  // elsewhere would refuse the clean-up of another path.
  repo_.git("worktree remove --force " + testing::shell_quote(integrated_worktree().string()));
  const auto commit = rev("qz/feature");
  const auto trash_debris = root() / ".trash" / "old-1";
  write_text_file(trash_debris / "left.txt");
  auto repository = git::lock_repository_mutex(project());
  auto kept = prove_worktree_cleanup(repository, {project(), trash_debris, "qz/feature", "main", commit});
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->outcome, WorktreeSweepOutcome::kKeptDebris);
  ASSERT_TRUE(kept->text.has_value());
  EXPECT_THAT(*kept->text, HasSubstr("Quarantine into the managed .trash area also failed: "));
  EXPECT_TRUE(fs::exists(trash_debris / "left.txt"));
}

// A registration git keeps (a locked worktree whose folder was deleted)
// fails the final proof of absence.
TEST_F(ProvenWorktreeCleanupTest, RegistrationThatSurvivesFailsTheProof) {
  const auto worktree = integrated_worktree();
  const auto commit = rev("qz/feature");
  repo_.git("worktree lock " + testing::shell_quote(worktree.string()));
  fs::remove_all(worktree);
  EXPECT_THAT(prove(worktree, commit),
              HasError("Cleanup did not prove exact absence (path exists=false, Git registered=true)."));
}

}  // namespace
}  // namespace qz::sessions
