/*
 * Runs the real removal: a checkout is moved into a staging folder, judged there, and then either
 * deleted or moved back to its path. The tests compare the outcome, the Git registration, the
 * staging folder and the inode of the checkout, so a copy put in its place would be noticed. The
 * last test works below that level, on deleting a directory tree only if it is still the directory
 * that was identified earlier.
 */
#include "worktree/removal/safe_removal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "git/runner/git_wrappers.hpp"
#include "support/text_file.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

class SafeRemovalTest : public testing::RemovalRepoTest {
 protected:
  // A staging folder that was never created counts as empty. The existence test has to come first,
  // because fs::is_empty throws on a missing path.
  [[nodiscard]] bool staging_empty() const {
    const auto staging = root() / kCleanupStagingFolderName;
    return !fs::exists(staging) || fs::is_empty(staging);
  }
};

TEST_F(SafeRemovalTest, RemovesACleanMergedCheckoutAndPrunesItsRegistration) {
  const auto checkout = add_worktree("done");
  // Regenerable output and the link git tracks go with it.
  exclude(checkout, "dist/");
  qz::testing::write_text_file(checkout / "dist" / "app.js", "built");
  const auto project_key_folder = checkout.parent_path();

  // The named branch is the one checked out here and sits at the project's HEAD, so nothing is
  // unmerged. The ignored dist folder counts as regenerable and does not hold the removal back.
  EXPECT_EQ(quarantine_and_remove_checkout(project(), checkout, BranchExpectation{"done"},
                                           WorktreeCleanupMode::kAutomatic),
            WorktreeSweepOutcome::kRemoved);
  EXPECT_FALSE(fs::exists(checkout));
  EXPECT_FALSE(registered(checkout));
  EXPECT_TRUE(staging_empty());
  // The project's folder under the root went with its last checkout.
  EXPECT_FALSE(fs::exists(project_key_folder));
  // The branch stays in the repository.
  EXPECT_TRUE(git::git_stdout_trimmed(project(), {"rev-parse", "--verify", "refs/heads/done"}).has_value());
}

// A row for the two tables below. The function gets only the checkout, so rows that need the
// fixture's project or exclude rules capture this.
struct KeptCase {
  const char* name;
  std::function<void(const fs::path&)> arrange;
  WorktreeSweepOutcome expected;
};

// Each fault is found only after git has moved the checkout into staging,
// so the checkout must come back to its own path as the same directory.
TEST_F(SafeRemovalTest, AFaultFoundAfterTheMoveMovesTheCheckoutBack) {
  const KeptCase cases[] = {
      {"tracked edit", [](const fs::path& wt) { qz::testing::write_text_file(wt / "README.md", "edited\n"); },
       WorktreeSweepOutcome::kKeptDirty},
      {"unowned symlink", [](const fs::path& wt) { fs::create_directory_symlink("/tmp", wt / "sub" / "escape"); },
       WorktreeSweepOutcome::kKeptDebris},
      {"ignored build folder",
       [this](const fs::path& wt) {
         exclude(wt, "build/");
         qz::testing::write_text_file(wt / "build" / "obj.o", "x");
       },
       WorktreeSweepOutcome::kKeptDebris},
      {"moved HEAD",
       [](const fs::path& wt) {
         // The commit leaves a clean work tree whose HEAD is ahead of the project, so the checkout
         // is kept as unmerged. The empty BranchExpectation names no branch.
         qz::testing::write_text_file(wt / "more.txt", "more\n");
         git_in(wt, "add more.txt");
         git_in(wt, "commit -q -m more");
       },
       WorktreeSweepOutcome::kKeptUnmerged},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto checkout = add_worktree("kept" + std::to_string(index++));
    // The symlink row needs this folder to exist. In the other rows it stays empty, and git does
    // not report empty folders, so it adds no fault of its own.
    fs::create_directories(checkout / "sub");
    c.arrange(checkout);
    // A rename within one file system keeps the inode, while a copy would get a new one. Had the
    // checkout vanished, inode_of would return 0 and the comparison would fail as well.
    const auto inode = inode_of(checkout);
    EXPECT_EQ(quarantine_and_remove_checkout(project(), checkout, BranchExpectation{},
                                             WorktreeCleanupMode::kAutomatic),
              c.expected)
        << c.name;
    EXPECT_EQ(inode_of(checkout), inode) << c.name;
    EXPECT_TRUE(registered(checkout)) << c.name;
    EXPECT_TRUE(staging_empty()) << c.name;
  }
}

// A checkout that is not the plain case goes to git, with git's answers:
// a locked one or one with submodule history in its administration is not
// moved; one holding another repository is moved, found dirty and moved
// back. Each ends where it was, registered.
TEST_F(SafeRemovalTest, WhatGitRefusesToMoveStaysWhereItIs) {
  const KeptCase cases[] = {
      {"locked", [this](const fs::path& wt) { git_in(project(), "worktree lock --reason mine " + wt.string()); },
       WorktreeSweepOutcome::kKeptDebris},
      {"nested repository", [](const fs::path& wt) { git_in(wt / "sub", "init -q inner"); },
       WorktreeSweepOutcome::kKeptDirty},
      {"submodule administration",
       [](const fs::path& wt) {
         // For a linked worktree this is its own folder under .git/worktrees, not the project's
         // .git. A modules folder there is enough for git to treat the worktree as one with
         // submodules, though the work tree is unchanged.
         const auto admin = git::git_stdout_trimmed(wt, {"rev-parse", "--absolute-git-dir"});
         ASSERT_TRUE(admin.has_value());
         fs::create_directories(fs::path(*admin) / "modules" / "lib");
       },
       WorktreeSweepOutcome::kKeptDebris},
  };
  int index = 0;
  for (const auto& c : cases) {
    const auto checkout = add_worktree("refused" + std::to_string(index++));
    // The nested repository row changes into this folder to run git init, so it must exist before
    // arrange is called.
    fs::create_directories(checkout / "sub");
    c.arrange(checkout);
    const auto inode = inode_of(checkout);
    // The user's confirmation does not override these faults: the mode is kUserConfirmed and each
    // checkout is still kept.
    EXPECT_EQ(quarantine_and_remove_checkout(project(), checkout, BranchExpectation{},
                                             WorktreeCleanupMode::kUserConfirmed),
              c.expected)
        << c.name;
    EXPECT_EQ(inode_of(checkout), inode) << c.name;
    EXPECT_TRUE(registered(checkout)) << c.name;
    EXPECT_TRUE(staging_empty()) << c.name;
  }
}

TEST_F(SafeRemovalTest, KeepsWhatIsNotAManagedLinkedCheckoutWithoutTouchingIt) {
  // The project's main checkout holds the repository itself and must not be taken for a linked
  // one, even when the user confirms.
  EXPECT_EQ(quarantine_and_remove_checkout(project(), project(), std::nullopt, WorktreeCleanupMode::kUserConfirmed),
            WorktreeSweepOutcome::kKeptDebris);
  const auto unregistered = root() / "stray";
  // A plain folder inside the managed root that git has not registered: its location alone does
  // not allow the removal.
  fs::create_directories(unregistered);
  EXPECT_EQ(quarantine_and_remove_checkout(project(), unregistered, std::nullopt, WorktreeCleanupMode::kUserConfirmed),
            WorktreeSweepOutcome::kKeptDebris);
  EXPECT_TRUE(fs::exists(project() / "README.md"));
  EXPECT_TRUE(fs::exists(unregistered));
  // No staging folder appeared, so both paths were turned away before any move was prepared.
  EXPECT_FALSE(fs::exists(root() / kCleanupStagingFolderName));
}

TEST(DirectoryIdentityTest, RemovesLinksAsThemselvesAndRefusesAnotherDirectory) {
  qz::testing::ScopedTempDir temp;
  const auto outside = temp.path() / "outside";
  qz::testing::write_text_file(outside / "keep.txt", "keep");
  const auto tree = temp.path() / "tree";
  qz::testing::write_text_file(tree / "a" / "b" / "file.txt", "x");
  // One link leads to a folder and one to a file, both outside the tree. Following either during
  // the deletion would destroy keep.txt.
  fs::create_directory_symlink(outside, tree / "a" / "to-outside");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");

  auto identity = cleanup_root_identity(tree);
  ASSERT_TRUE(identity.has_value());
  // The identity of another directory stands in for a path that was swapped between the check and
  // the deletion. The removal must fail and leave the tree's files in place.
  auto other = cleanup_root_identity(outside);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(remove_tree_with_identity(tree, *other).has_value());
  EXPECT_TRUE(fs::exists(tree / "a" / "b" / "file.txt"));

  EXPECT_TRUE(remove_tree_with_identity(tree, *identity).has_value());
  EXPECT_FALSE(fs::exists(tree));
  // The links went with the tree, but what they pointed to is still there with its content.
  EXPECT_EQ(qz::testing::read_text_file(outside / "keep.txt"), "keep");

  // The target is a real directory, yet a link as the root is refused: the identity is taken from
  // the path itself and not from where it leads.
  fs::create_directory_symlink(outside, temp.path() / "linked-root");
  auto linked = cleanup_root_identity(temp.path() / "linked-root");
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), "Cleanup root is not a regular directory: " + (temp.path() / "linked-root").string());
}

}  // namespace
}  // namespace qz::worktree
