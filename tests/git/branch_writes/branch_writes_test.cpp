/*
 * Runs the writing git operations against real temporary repositories: creating and deleting
 * branches, rewording the newest commit and initialising a folder. The branch and amend tests pass
 * the commit ID the caller last saw, and expect a refusal when it no longer fits. Successful
 * creations and deletions hand back an undo token, which the tests feed to the undo operation to
 * check that the former state returns. Refusals are checked by kind, message or listed files, and
 * then by looking at whether the repository stayed as it was.
 */
#include "git/branch_writes/branch_writes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/amend/amend_head_message.hpp"
#include "git/init/initialize_repository.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/undo/undo_git_operation.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using testing::IsOk;

// The parameter is the object format of the repository, so each test written with TEST_P runs once
// for each format.
class BranchWrites : public ::testing::TestWithParam<std::string> {
 protected:
  // The first commit gives HEAD something to point at; head() would throw on a repository without
  // one.
  BranchWrites() { repo_.commit_file("a.txt", "a\n"); }
  // Empty output comes back as no value, which is how the tests state that a branch does not
  // exist: "branch --list" succeeds but prints nothing.
  std::optional<std::string> run(const GitArgs& args) const { return git_stdout_trimmed(repo_.path(), args); }
  std::string head() const { return run({"rev-parse", "HEAD"}).value(); }

  testing::ScopedTempDir home_;
  // Members are built in the order they are declared, so home_ must come before this one, which
  // needs its path, and the variable is set before the repository is made.
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  testing::GitRepo repo_{GetParam()};
};

TEST_P(BranchWrites, CreatesAtTheReviewedStartAndItsTokenUndoesTheCreation) {
  const auto start = head();
  // The spaces around the name are trimmed before the branch is made. Without a start point the
  // branch starts at HEAD, and with checkout off HEAD stays on main.
  auto kept = create_branch_in_checkout(repo_.path(), {.name = " topic ", .from_ref = std::nullopt, .checkout = false,
                                                       .from_ref_is_remote = std::nullopt, .expected_start_sha = start});
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->message, "Created branch \"topic\".");
  EXPECT_EQ(kept->branch, "main");
  EXPECT_EQ(kept->undo->branch_sha, start);
  EXPECT_EQ(run({"symbolic-ref", "--short", "HEAD"}), "main");

  // This creation also switches, so its token has to remember main: git does not delete the branch
  // that is checked out, and the undo must go back before it removes "feature".
  auto switched = create_branch_in_checkout(
      repo_.path(), {.name = "feature", .from_ref = "main", .checkout = true, .from_ref_is_remote = false,
                     .expected_start_sha = start});
  ASSERT_THAT(switched, IsOk());
  EXPECT_EQ(switched->branch, "feature");
  EXPECT_EQ(switched->undo->prev_branch, "main");
  ASSERT_THAT(undo_git_operation(repo_.path(), *switched->undo), IsOk());
  EXPECT_EQ(run({"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(run({"branch", "--list", "feature"}), std::nullopt);
}

TEST_P(BranchWrites, CreationRefusesWithoutCreatingAnything) {
  const auto start = head();
  struct Case {
    CreateBranchRequest request;
    GitOpErrorKind kind;
    std::string message;
  };
  // The cases cover the name first, then the start point. A named local start without the ID the
  // caller saw is refused as stale, as is an ID that does not match; the latter is sized from the
  // real one, so it has the right length in both formats. "--orphan" must be taken for the name of
  // a start point and never reach git as an option.
  const std::vector<Case> cases = {
      {{.name = "  ", .from_ref = {}, .checkout = false, .from_ref_is_remote = {}, .expected_start_sha = {}},
       GitOpErrorKind::kInvalidName, "Give the new branch a name."},
      {{.name = "-x", .from_ref = {}, .checkout = false, .from_ref_is_remote = {}, .expected_start_sha = {}},
       GitOpErrorKind::kInvalidName, "Branch names cannot start with a dash."},
      {{.name = "main", .from_ref = {}, .checkout = false, .from_ref_is_remote = {}, .expected_start_sha = {}},
       GitOpErrorKind::kBranchExists, "A branch named \"main\" already exists."},
      {{.name = "n", .from_ref = "main", .checkout = false, .from_ref_is_remote = false, .expected_start_sha = {}},
       GitOpErrorKind::kStalePreview, "Branch \"main\" changed after you selected it. Refresh branches and review it again."},
      {{.name = "n", .from_ref = {}, .checkout = false, .from_ref_is_remote = {}, .expected_start_sha = std::string(start.size(), '0')},
       GitOpErrorKind::kStalePreview,
       "Branch \"the current branch\" changed after you selected it. Refresh branches and review it again."},
      {{.name = "n", .from_ref = "--orphan", .checkout = false, .from_ref_is_remote = {}, .expected_start_sha = {}},
       GitOpErrorKind::kBranchNotFound, "Start point \"--orphan\" no longer exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = create_branch_in_checkout(repo_.path(), c.request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().message, c.message);
    // Asked after each case, so a refusal that had already created the branch would show.
    EXPECT_EQ(run({"branch", "--list", "n"}), std::nullopt);
  }
  // A repository without commits has no start point to offer, so creation is refused with its own
  // message.
  testing::GitRepo empty(GetParam());
  auto unborn = create_branch_in_checkout(empty.path(), {.name = "n", .from_ref = {}, .checkout = false,
                                                         .from_ref_is_remote = {}, .expected_start_sha = {}});
  ASSERT_FALSE(unborn.has_value());
  EXPECT_EQ(unborn.error().message, "Create the first commit before creating another branch.");
}

TEST_P(BranchWrites, DeletesTheReviewedTipAndItsTokenRestoresIt) {
  // The branch is made at HEAD, so the same ID serves as its expected tip and as the expected
  // target.
  repo_.git("branch old");
  const auto tip = head();
  auto deleted = delete_branch_in_checkout(repo_.path(), {.name = "old", .force = true, .expected_tip = tip,
                                                          .expected_target = tip});
  ASSERT_THAT(deleted, IsOk());
  EXPECT_EQ(deleted->message, "Deleted branch \"old\".");
  EXPECT_EQ(deleted->undo->prev_sha, tip);
  ASSERT_THAT(undo_git_operation(repo_.path(), *deleted->undo), IsOk());
  // The restored branch must point at the very commit it had, not merely exist again.
  EXPECT_EQ(run({"rev-parse", "refs/heads/old"}), tip);
}

TEST_P(BranchWrites, DeletionRefusesAndKeepsTheBranch) {
  // The commit on side is missing from main, which makes side unmerged in the cases below.
  repo_.git("switch -q -c side");
  repo_.commit_file("b.txt", "b\n");
  const auto side_tip = head();
  repo_.git("switch -q main");
  repo_.git("worktree add -q ../" + repo_.path().filename().string() + "-linked -b linked");
  // The linked worktree lies beside the repository folder and not in it, hence the removal by hand
  // at the end.
  const auto linked = repo_.path().parent_path() / (repo_.path().filename().string() + "-linked");
  struct Case {
    std::filesystem::path folder;
    DeleteBranchRequest request;
    GitOpErrorKind kind;
    std::string message;
  };
  // The three cases for side show how force and the tip work together. Force without a tip is
  // refused, since unmerged commits would be lost unseen. Force with main's commit as the tip is
  // refused because side has moved past it. The right tip without force is still refused, because
  // the commits are unmerged.
  const std::vector<Case> cases = {
      {repo_.path(), {.name = "main", .force = false, .expected_tip = {}, .expected_target = {}},
       GitOpErrorKind::kProtectedBranch, "This branch is currently checked out. Switch to another branch first."},
      {linked, {.name = "main", .force = false, .expected_tip = {}, .expected_target = {}},
       GitOpErrorKind::kProtectedBranch,
       "Branch \"main\" is checked out in Current checkout. Switch Current checkout to another branch before deleting it."},
      {repo_.path(), {.name = "side", .force = true, .expected_tip = {}, .expected_target = {}},
       GitOpErrorKind::kStalePreview, "Refresh the deletion preview before permanently deleting unmerged commits."},
      {repo_.path(), {.name = "side", .force = true, .expected_tip = head(), .expected_target = {}},
       GitOpErrorKind::kStalePreview, "Branch \"side\" received new commits after the preview. Refresh and confirm again."},
      {repo_.path(), {.name = "side", .force = false, .expected_tip = side_tip, .expected_target = {}},
       GitOpErrorKind::kUnmergedBranch,
       "This branch has commits that are not merged into the current branch. Deleting it would lose that branch history."},
      {repo_.path(), {.name = "nope", .force = false, .expected_tip = {}, .expected_target = {}},
       GitOpErrorKind::kBranchNotFound, "Branch \"nope\" no longer exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto refused = delete_branch_in_checkout(c.folder, c.request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // None of the refused deletions, forced or not, may have moved side.
  EXPECT_EQ(run({"rev-parse", "refs/heads/side"}), side_tip);
  std::filesystem::remove_all(linked);
}

// The deletion guard reads only the project's own checkout (the first
// worktree git lists), compares names byte for byte, and asks the remotes'
// default branches whenever that test does not refuse.
TEST_P(BranchWrites, DeletionGuardReadsOnlyTheProjectCheckout) {
  // Placed under home_, which is no repository itself and so also serves as the folder for the
  // last case.
  const auto linked = home_.path() / "linked";
  repo_.git("worktree add -q " + testing::shell_quote(linked.string()) + " -b linked");
  // These two commands imitate a fetched remote without having one: a remote-tracking branch, and
  // the remote's HEAD pointing at it, which marks trunk as the default.
  repo_.git("update-ref refs/remotes/origin/trunk HEAD");
  repo_.git("symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/trunk");
  const std::string checked_out =
      "Branch \"main\" is checked out in Current checkout. Switch Current checkout to another branch before deleting it.";
  const auto advertised = [](const std::string& name) {
    return "Branch \"" + name +
           "\" is advertised as a remote's default branch. Change the remote default branch before deleting it.";
  };
  struct Case {
    std::filesystem::path folder;
    std::string name;
    std::optional<std::string> refusal;
  };
  // The guard goes by name and does not ask whether the branch exists: "trunk" has no local branch
  // and is refused, while "Main" has none and passes.
  const std::vector<Case> cases = {
      {repo_.path(), "main", checked_out},
      {linked, "main", checked_out},
      {repo_.path(), "Main", std::nullopt},
      {repo_.path(), "linked", std::nullopt},
      {linked, "linked", std::nullopt},
      {repo_.path(), "trunk", advertised("trunk")},
      {home_.path(), "trunk", std::nullopt},  // no repository: neither test refuses
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + " " + c.name);
    if (c.refusal) {
      EXPECT_THAT(guard_branch_deletion(c.folder, c.name), testing::HasError(*c.refusal));
    } else {
      EXPECT_THAT(guard_branch_deletion(c.folder, c.name), IsOk());
    }
  }

  // A detached project checkout goes straight to the remote test.
  repo_.git("checkout -q --detach");
  // No branch is checked out in the project now, and origin's default is trunk, so nothing stands
  // against deleting main.
  EXPECT_THAT(guard_branch_deletion(repo_.path(), "main"), IsOk());
  // A second remote that names main as its default brings the refusal back, so the test looks
  // beyond origin.
  repo_.git("update-ref refs/remotes/upstream/main HEAD");
  repo_.git("symbolic-ref refs/remotes/upstream/HEAD refs/remotes/upstream/main");
  EXPECT_THAT(guard_branch_deletion(repo_.path(), "main"), testing::HasError(advertised("main")));
}

// The tree ID is noted before and compared after, which proves that the rewording left the files
// of the commit alone.
TEST_P(BranchWrites, AmendRewordsOnlyTheReviewedCleanHead) {
  const auto tree = run({"rev-parse", "HEAD^{tree}"});
  auto upper = head();
  // An upper-case ID with spaces around it must still count as the current HEAD. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto amended = amend_head_message(repo_.path(), " " + upper + " ", "  Better words ");
  ASSERT_THAT(amended, IsOk());
  EXPECT_EQ(amended->message, "Commit message updated.");
  EXPECT_EQ(amended->new_sha, head());
  EXPECT_EQ(run({"log", "-1", "--format=%s"}), "Better words");
  EXPECT_EQ(run({"rev-parse", "HEAD^{tree}"}), tree);

  // The made-up ID has full length, so it passes the check for a complete ID and fails on the
  // comparison with HEAD.
  const auto stale = amend_head_message(repo_.path(), std::string(head().size(), 'a'), "x");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, GitOpErrorKind::kStalePreview);
  // From here on a tracked file is modified, which blocks the amend even with the right ID; the
  // error names the file.
  repo_.write("a.txt", "dirty\n");
  const auto dirty = amend_head_message(repo_.path(), head(), "x");
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error().files, std::vector<std::string>{"a.txt"});
  // One digit short, the ID is turned down as incomplete. The file is still modified at this
  // point, so the form of the ID is checked before the state of the files.
  const auto partial = amend_head_message(repo_.path(), head().substr(1), "x");
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().message, "The expected HEAD is not a complete Git commit ID.");
  // After three refusals the message is still the one from the successful amend.
  EXPECT_EQ(run({"log", "-1", "--format=%s"}), "Better words");
}

TEST(InitializeRepository, InitialisesOnceAndReportsAnExistingRepository) {
  testing::ScopedTempDir home;
  testing::ScopedEnv env{"QUILLARBOR_HOME", home.path().string()};
  testing::ScopedTempDir folder;
  auto made = initialize_repository(folder.path());
  ASSERT_THAT(made, IsOk());
  EXPECT_EQ(made->message, "Git repository initialized. Review the files before creating the first commit.");
  // Initialising makes no commit, so there is no new ID, but the branch that the first commit will
  // go to is already known.
  EXPECT_EQ(made->new_sha, std::nullopt);
  EXPECT_TRUE(made->branch.has_value());
  std::filesystem::create_directories(folder.path() / "inner");
  // A subfolder belongs to the repository around it, so the call succeeds, reports the same branch
  // and must not nest a second .git inside.
  auto again = initialize_repository(folder.path() / "inner");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->message, "This folder is already a Git repository.");
  EXPECT_EQ(again->branch, made->branch);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "inner" / ".git"));
}

// Applies to the TEST_P cases of the fixture; the initialisation test is a plain TEST and runs
// once.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, BranchWrites, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
