/*
 * Sets up the leftovers of a failed worktree creation and checks what the rollback removes, what
 * it keeps, and whether it answers true for a complete cleanup. The fixture adds a checkout at one
 * fixed location, and the tests then pass in the branch, its mode and the commit it is expected to
 * be on. That answer has the same meaning as the flag given to the message builder, which is
 * tested on its own at the end.
 */
#include "worktree/create/worktree_rollback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "support/text_file.hpp"
#include "worktree/managed_repo_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;

class WorktreeRollbackTest : public testing::ManagedRepoTest {
 protected:
  [[nodiscard]] fs::path location() const { return root() / "k" / "session"; }
  [[nodiscard]] std::string head() const { return git::git_stdout_trimmed(project(), {"rev-parse", "HEAD"}).value(); }
  // Options come before the path and the branch after it, as Git expects. Passing "-b session"
  // creates a branch, while empty options with a branch name check out an existing one.
  void add(const std::string& options, const std::string& branch = "") const {
    fs::create_directories(location().parent_path());
    repo_.git("worktree add -q " + options + " " + qz::testing::shell_quote(location().string()) + " " + branch);
  }
  [[nodiscard]] bool branch_exists(const std::string& branch) const {
    // The outer value() unwraps the lookup itself; the inner has_value() tells whether the branch
    // has a tip.
    return read_branch_tip(project(), branch).value().has_value();
  }
};

TEST_F(WorktreeRollbackTest, NothingCreatedRollsBackCompletely) {
  // Neither the directory nor the branch exists, and having nothing to undo counts as a complete
  // rollback.
  EXPECT_TRUE(rollback_failed_worktree_add(project(), location(), "never", RollbackMode::kFreshBranch, head()));
}

TEST_F(WorktreeRollbackTest, ACleanCheckoutAndItsFreshBranchAreRemoved) {
  add("-b session");
  // The branch still points at the commit it started from, so deleting it loses no work.
  EXPECT_TRUE(rollback_failed_worktree_add(project(), location(), "session", RollbackMode::kFreshBranch, head()));
  EXPECT_FALSE(fs::exists(location()));
  EXPECT_FALSE(branch_exists("session"));
}

// Data that cannot be proven disposable is kept, and the answer says so.
TEST_F(WorktreeRollbackTest, KeepsWhatItCannotProveItsOwn) {
  const std::string start = head();
  add("-b session");
  // A commit made in the checkout moves the fresh branch's tip.
  qz::testing::write_text_file(location() / "work.txt");
  // The commit has to succeed: without it the tip would still equal the start commit and the
  // refusals below would prove nothing.
  ASSERT_EQ(std::system(("cd " + qz::testing::shell_quote(location().string()) +
                         " && git add work.txt && git commit -q -m work >/dev/null 2>&1")
                            .c_str()),
            0);
  EXPECT_FALSE(rollback_failed_worktree_add(project(), location(), "session", RollbackMode::kFreshBranch, start));
  EXPECT_TRUE(branch_exists("session"));
  // Without a known start commit the rollback is still reported as incomplete.
  EXPECT_FALSE(rollback_failed_worktree_add(project(), location(), "session", RollbackMode::kFreshBranch,
                                            std::nullopt));

  // Unregistered debris with content stays.
  qz::testing::write_text_file(root() / "k" / "debris" / "file");
  // No branch called "none" exists, so the directory with its file is the sole cause of the false
  // answer.
  EXPECT_FALSE(
      rollback_failed_worktree_add(project(), root() / "k" / "debris", "none", RollbackMode::kFreshBranch, start));
  EXPECT_TRUE(fs::exists(root() / "k" / "debris" / "file"));
}

// A reattach rollback removes the checkout and leaves the existing branch at its tip.
TEST_F(WorktreeRollbackTest, APreExistingBranchIsLeftAlone) {
  repo_.git("branch earlier");
  const std::string tip = head();
  add("", "earlier");
  // The tip equals the commit passed in, the same condition under which a fresh branch is deleted;
  // the mode alone keeps this one.
  EXPECT_TRUE(rollback_failed_worktree_add(project(), location(), "earlier", RollbackMode::kPreExistingBranch, tip));
  EXPECT_FALSE(fs::exists(location()));
  EXPECT_TRUE(branch_exists("earlier"));
}

TEST(RollbackOutcomeMessageTest, IncompleteRollbackWinsOverLowDisk) {
  // The flag means that the rollback was complete. In that case the low disk text, when there is
  // one, replaces the general message.
  EXPECT_EQ(rollback_outcome_message("Couldn't create.", std::string("lowDiskSpace:{}"), true, "/w", "b", "create"),
            "lowDiskSpace:{}");
  EXPECT_EQ(rollback_outcome_message("Couldn't create.", std::nullopt, true, "/w", "b", "create"), "Couldn't create.");
  // An incomplete rollback drops the low disk text, because the caller must learn what was left
  // behind. Quotes in the path are escaped to keep the payload valid JSON.
  EXPECT_EQ(rollback_outcome_message("Couldn't create.", std::string("lowDiskSpace:{}"), false, "/w/\"q\"", "b",
                                     "create"),
            "worktreeAddRollbackIncomplete:{\"operation\":\"create\",\"worktreePath\":\"/w/\\\"q\\\"\",\"branch\":"
            "\"b\",\"retryable\":false}");
}

}  // namespace
}  // namespace qz::worktree
