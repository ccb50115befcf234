/*
 * Checks the verdict on whether a checkout may be removed, without removing it. A table covers one
 * fault per checkout, and the later tests combine faults to pin which rule wins. Revalidation is
 * tested by recording a checkout's identity, moving its HEAD and asking again. The last test also
 * watches the inode of the Git index to tell whether the status check wrote to the checkout.
 */
#include "worktree/removal/removal_verdicts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "git/runner/git_wrappers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

class RemovalVerdictsTest : public testing::RemovalRepoTest {};

// One row of the table: arrange gets the fixture and a fresh checkout and puts a single fault into
// it, and mode and expected say how it is judged and with what outcome. The name is printed when a
// row fails.
struct VerdictCase {
  const char* name;
  std::function<void(RemovalVerdictsTest&, const fs::path&)> arrange;
  WorktreeCleanupMode mode;
  WorktreeSweepOutcome expected;
};

TEST_F(RemovalVerdictsTest, ClassifiesWhatEachCheckoutHolds) {
  using M = WorktreeCleanupMode;
  using O = WorktreeSweepOutcome;
  const VerdictCase cases[] = {
      {"clean and merged", [](auto&, const fs::path&) {}, M::kAutomatic, O::kRemoved},
      {"tracked edit", [](auto&, const fs::path& wt) { qz::testing::write_text_file(wt / "README.md", "edited\n"); },
       M::kAutomatic, O::kKeptDirty},
      {"untracked file", [](auto&, const fs::path& wt) { qz::testing::write_text_file(wt / "notes.txt", "x"); },
       M::kAutomatic, O::kKeptDirty},
      {"unowned symlink",
       [](auto&, const fs::path& wt) { fs::create_directory_symlink("/tmp", wt / "elsewhere"); }, M::kAutomatic,
       O::kKeptDebris},
      {"ignored build folder",
       [](auto& t, const fs::path& wt) {
         // The rule stays in the shared exclude file for the rows after this one. They are
         // unaffected, because each row has its own checkout and only this one creates a build
         // folder.
         t.exclude(wt, "build/");
         qz::testing::write_text_file(wt / "build" / "out.o", "x");
       },
       M::kAutomatic, O::kKeptDebris},
      {"ignored dist folder is regenerable",
       [](auto& t, const fs::path& wt) {
         t.exclude(wt, "dist/");
         qz::testing::write_text_file(wt / "dist" / "bundle.js", "x");
       },
       M::kAutomatic, O::kRemoved},
      {"commit not in the project",
       [](auto&, const fs::path& wt) {
         // The new commit exists only on the checkout's branch. The work tree is clean again
         // afterwards, so the outcome is kKeptUnmerged and not kKeptDirty.
         qz::testing::write_text_file(wt / "feature.txt", "new\n");
         git_in(wt, "add feature.txt");
         git_in(wt, "commit -q -m feature");
       },
       M::kAutomatic, O::kKeptUnmerged},
      {"no proof, automatic", [](auto&, const fs::path& wt) { remove_proof(wt); }, M::kAutomatic, O::kKeptDebris},
      {"no proof, confirmed by the user", [](auto&, const fs::path& wt) { remove_proof(wt); }, M::kUserConfirmed,
       O::kRemoved},
      {"not a work tree any more", [](auto&, const fs::path& wt) { fs::remove(wt / ".git"); }, M::kUserConfirmed,
       O::kKeptDebris},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The running index gives each row its own branch, case0, case1 and so on, since git refuses
    // to create a branch twice. The worktree starts clean, merged and with a proof, so the
    // arranged fault alone decides.
    const auto checkout = add_worktree("case" + std::to_string(index++));
    c.arrange(*this, checkout);
    EXPECT_EQ(classify_checkout_for_removal(project(), checkout, std::nullopt, c.mode), c.expected) << c.name;
  }
}

TEST_F(RemovalVerdictsTest, SkipsMissingAndUnmanagedPathsBeforeAnyGit) {
  const auto missing = root() / "nothing-here";
  EXPECT_EQ(classify_checkout_for_removal(project(), missing, std::nullopt, WorktreeCleanupMode::kUserConfirmed),
            WorktreeSweepOutcome::kSkipped);
  qz::testing::ScopedTempDir outside;
  // Git knows this worktree, but it lies outside the managed root. It is skipped even with the
  // user's confirmation, so registration alone does not make a checkout removable.
  repo_.git("worktree add -q -b outside " + qz::testing::shell_quote((outside.path() / "wt").string()));
  EXPECT_EQ(classify_checkout_for_removal(project(), outside.path() / "wt", std::nullopt,
                                          WorktreeCleanupMode::kUserConfirmed),
            WorktreeSweepOutcome::kSkipped);
}

TEST_F(RemovalVerdictsTest, NamedBranchMustBeReachedUnlessItNoLongerExists) {
  const auto checkout = add_worktree("topic");
  // The branch side gets one commit that main lacks, and the project then returns to main. The
  // topic checkout itself stays clean and merged, so only the branch name passed in can change the
  // verdict.
  repo_.git("branch side");
  git_in(project(), "checkout -q side");
  repo_.commit_file("side.txt", "side\n", "side work");
  git_in(project(), "checkout -q main");
  EXPECT_EQ(classify_checkout_for_removal(project(), checkout, "side", WorktreeCleanupMode::kAutomatic),
            WorktreeSweepOutcome::kKeptUnmerged);
  // A name that no longer resolves has no commits to protect, so the checkout is judged on its own
  // HEAD.
  EXPECT_EQ(classify_checkout_for_removal(project(), checkout, "gone-branch", WorktreeCleanupMode::kAutomatic),
            WorktreeSweepOutcome::kRemoved);
  // A name of blanks does not hold the checkout back either.
  EXPECT_EQ(classify_checkout_for_removal(project(), checkout, "  ", WorktreeCleanupMode::kAutomatic),
            WorktreeSweepOutcome::kRemoved);
}

TEST_F(RemovalVerdictsTest, RevalidationKeepsACheckoutWhoseHeadMovedSinceItWasChosen) {
  const auto checkout = add_worktree("moving");
  // HEAD is recorded while the checkout is still as it was chosen; revalidation compares against
  // this value.
  const auto head = git::git_stdout_trimmed(checkout, {"rev-parse", "HEAD"});
  const ExpectedCheckoutIdentity expected{.path = checkout, .branch = "moving", .head = head};
  auto before = revalidate_checkout_for_removal(project(), checkout, expected, std::nullopt,
                                                WorktreeCleanupMode::kAutomatic);
  ASSERT_TRUE(std::holds_alternative<fs::path>(before));
  EXPECT_EQ(std::get<fs::path>(before), fs::canonical(checkout));

  // An empty commit moves HEAD and leaves the files as they were, so the checkout is not dirty.
  // The commit is unmerged too, yet the outcome is kKeptDebris, which shows that the changed
  // identity is what counts.
  git_in(checkout, "commit -q --allow-empty -m later");
  auto after = revalidate_checkout_for_removal(project(), checkout, expected, std::nullopt,
                                               WorktreeCleanupMode::kAutomatic);
  ASSERT_TRUE(std::holds_alternative<WorktreeSweepOutcome>(after));
  EXPECT_EQ(std::get<WorktreeSweepOutcome>(after), WorktreeSweepOutcome::kKeptDebris);
}

// The listing and the status are read beside the folder facts; what they
// find counts only after the rules before them, and a sweep's status that
// refreshes the index waits for those rules: a checkout they keep is not
// written to.
TEST_F(RemovalVerdictsTest, EarlierRulesWinOverTheContentReadBesideThem) {
  // Two faults at once: a tracked edit, which alone gives kKeptDirty, and a missing proof. The
  // proof rule comes first, so the answer is kKeptDebris.
  const auto kept = add_worktree("kept-dirty");
  qz::testing::write_text_file(kept / "README.md", "edited\n");
  remove_proof(kept);
  EXPECT_EQ(classify_checkout_for_removal(project(), kept, std::nullopt, WorktreeCleanupMode::kAutomatic),
            WorktreeSweepOutcome::kKeptDebris);
  // The untracked file alone would give kKeptDirty, but the unowned link is judged before it.
  const auto linked = add_worktree("linked-dirty");
  qz::testing::write_text_file(linked / "notes.txt", "x");
  fs::create_directory_symlink("/tmp", linked / "elsewhere");
  EXPECT_EQ(classify_checkout_for_removal(project(), linked, std::nullopt, WorktreeCleanupMode::kAutomatic),
            WorktreeSweepOutcome::kKeptDebris);

  // README.md rewritten with its own content an hour back: a refreshing
  // status rewrites the index (a new file), a read-only one does not.
  auto touch_readme = [](const fs::path& checkout) {
    const auto readme = checkout / "README.md";
    std::ifstream in(readme);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qz::testing::write_text_file(readme, text);
    // The time now differs from the one stored in the index while the content is the same, so git
    // has to compare the content and has new file data to store if it may refresh.
    fs::last_write_time(readme, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  auto index_of = [](const fs::path& checkout) {
    // A linked worktree has its own index in the administration folder, so git is asked for the
    // path. The absolute form is needed because the test process runs in another folder.
    return fs::path(*git::git_stdout_trimmed(checkout, {"rev-parse", "--path-format=absolute", "--git-path", "index"}));
  };
  const auto unproven = add_worktree("unproven");
  touch_readme(unproven);
  remove_proof(unproven);
  // Taken after the setup and right before the verdict, so a changed inode can come only from the
  // check. Git replaces the index by renaming a new file over it.
  const auto unproven_index = inode_of(index_of(unproven));
  EXPECT_EQ(
      classify_checkout_content(project(), unproven, WorktreeCleanupMode::kAutomatic, false, StatusIndexUse::kRefresh),
      WorktreeSweepOutcome::kKeptDebris);
  EXPECT_EQ(inode_of(index_of(unproven)), unproven_index);

  const auto proven = add_worktree("proven");
  touch_readme(proven);
  const auto proven_index = inode_of(index_of(proven));
  // An empty result means that the content gives no reason to keep the checkout.
  EXPECT_EQ(
      classify_checkout_content(project(), proven, WorktreeCleanupMode::kAutomatic, false, StatusIndexUse::kRefresh),
      std::nullopt);
  // The counterpart to the unproven case: with the rules met, the refresh did write the index.
  // Without this check, the equal inodes above could also mean that no refresh ever happens.
  EXPECT_NE(inode_of(index_of(proven)), proven_index);
}

}  // namespace
}  // namespace qz::worktree
