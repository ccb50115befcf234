// Fleet's proofs and ref writers on a real repository: what counts as a full
// commit SHA and as an owned branch, the exact-SHA fast-forward's refusals,
// the compare-and-swap branch deletion, and the removal of an integration
// checkout whose folder is already gone.

#include "orchestration/fleet/fleet_guards.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "orchestration/fleet/fleet_fast_forward.hpp"
#include "orchestration/fleet/integration_workspace.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::orchestration::fleet {
namespace {

namespace fs = std::filesystem;
using qz::testing::IsOk;

// Git ends its output with a newline, which would break comparisons and the commands built from a
// SHA. Only trailing newlines and spaces are removed.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Gives each test a repository with two commits on main, the second a child of the first. The
// parameter is the repository's object format, so the tests run with both SHA lengths.
class FleetGuardsTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The file second.txt exists only in the second commit, which lets a test see whether the
  // working tree moved along with the branch.
  void SetUp() override {
    repo_.commit_file("README.md", "hello\n", "first");
    first_ = rev("HEAD");
    repo_.commit_file("second.txt", "2\n", "second");
    second_ = rev("HEAD");
  }
  std::string rev(const std::string& what) const { return trimmed(repo_.git_output("rev-parse " + what)); }
  [[nodiscard]] fs::path project() const { return repo_.path(); }

  qz::testing::ScopedTempDir home_;
  // Members are initialised in declaration order, so home_ must stay above this line, which uses
  // its path. Destruction runs in reverse, so the variable's guard goes before the folder.
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  qz::testing::GitRepo repo_{GetParam()};
  std::string first_;
  std::string second_;
};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, FleetGuardsTest, ::testing::Values("sha1", "sha256"));

TEST_P(FleetGuardsTest, ResolvesOnlyFullCommitShas) {
  std::string upper = second_;
  // The lambda takes an unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Surrounding whitespace and upper case are accepted, and the result comes back trimmed and in
  // lower case. On failure value_or gives an empty string, so the comparison fails instead of
  // reading a missing value.
  EXPECT_EQ(resolve_full_commit_sha(project(), "  " + second_ + "\n", "X").value_or(""), second_);
  EXPECT_EQ(resolve_full_commit_sha(project(), upper, "X").value_or(""), second_);

  // A tree id has the full length and names a real object, so it is refused only for not being a
  // commit.
  const std::string tree = rev("HEAD^{tree}");
  // Taking the length from a real SHA gives 40 digits for sha1 and 64 for sha256, so the value
  // passes the shape check and fails on lookup.
  const std::string unknown(second_.size(), 'e');
  struct Case {
    std::string value;
    std::string error;
  };
  // The first three values fail on their form, even though git itself could resolve HEAD and the
  // 12-digit prefix. The last two are well formed and fail in the repository.
  const Case refusals[] = {
      {"", "Source must be a full commit SHA."},
      {"HEAD", "Source must be a full commit SHA."},
      {second_.substr(0, 12), "Source must be a full commit SHA."},
      {unknown, "Source is not a commit in this repository."},
      {tree, "Source is not a commit in this repository."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.value);
    auto resolved = resolve_full_commit_sha(project(), refusal.value, "Source");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), refusal.error);
  }
}

TEST_P(FleetGuardsTest, OwnsOnlyItsExactBranchNames) {
  const std::string digits(32, 'a');
  EXPECT_TRUE(is_owned_fleet_branch("qz/fleet-integration-0123456789abcdef0123456789abcdef"));
  // The first name has the right length and differs only by a capital letter. The others have 31
  // or 33 digits, a dashed id, or an extra leading character; that last prefixed name is as long
  // as a valid one, so checking the length alone would let it through.
  for (const std::string& name :
       {"qz/fleet-integration-" + std::string(31, 'a') + "A", "qz/fleet-integration-" + std::string(31, 'a'),
        "qz/fleet-integration-" + std::string(33, 'a'), std::string("qz/fleet-integration-01234567-89ab-4def-8123-456789abcdef"),
        "xqz/fleet-integration-" + std::string(31, 'a'), std::string("main")}) {
    EXPECT_FALSE(is_owned_fleet_branch(name)) << name;
  }
}

// The two SHAs passed are the head the branch is expected to have and the head it should get. Here
// main is at the second commit, so asking for the first would move it back.
TEST_P(FleetGuardsTest, FastForwardRefusalsLeaveTheBranch) {
  // Not a descendant: main goes back nowhere.
  auto backwards = fast_forward_checked_out_branch(project(), "main", second_, first_);
  ASSERT_FALSE(backwards.has_value());
  EXPECT_EQ(backwards.error(), "Fleet destination update is not a fast-forward.");
  EXPECT_EQ(rev("main"), second_);

  // Equal heads write nothing but still prove the checkout.
  auto same = fast_forward_checked_out_branch(project(), "main", second_, second_);
  ASSERT_THAT(same, IsOk());
  EXPECT_TRUE(same->ref_confirmed);
  EXPECT_FALSE(same->recovery.has_value());
  // An untracked file is enough to fail the checkout proof, even when the branch has nothing to
  // move.
  repo_.write("untracked.txt", "x\n");
  auto dirty = fast_forward_checked_out_branch(project(), "main", second_, second_);
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error(), "Fleet checkout has uncommitted or generated changes.");
  // The checkout must be clean again, or the next refusal could come from this file instead of the
  // branch name.
  fs::remove(project() / "untracked.txt");

  auto wrong_branch = fast_forward_checked_out_branch(project(), "other", second_, second_);
  ASSERT_FALSE(wrong_branch.has_value());
  EXPECT_EQ(wrong_branch.error(), "Fleet checkout branch changed (expected other, found main).");
}

TEST_P(FleetGuardsTest, MovesACheckedOutBranchByCompareAndSwap) {
  // Puts main one commit behind. The second commit stays in the object store, so it can still be
  // the target.
  repo_.git("reset -q --hard " + first_);
  auto moved = fast_forward_checked_out_branch(project(), "main", first_, second_);
  ASSERT_THAT(moved, IsOk());
  EXPECT_TRUE(moved->ref_confirmed);
  EXPECT_FALSE(moved->recovery.has_value());
  EXPECT_EQ(rev("main"), second_);
  // HEAD must still point at main by name; a detached HEAD at the right commit would pass the SHA
  // check above but fail here.
  EXPECT_EQ(trimmed(repo_.git_output("symbolic-ref --short HEAD")), "main");
  EXPECT_TRUE(fs::exists(project() / "second.txt"));
}

TEST_P(FleetGuardsTest, DeletesAnOwnedBranchOnlyAtItsExpectedSha) {
  const std::string branch = "qz/fleet-integration-0123456789abcdef0123456789abcdef";
  repo_.git("branch " + branch + " " + second_);
  // The branch is at the second commit while the first is expected, so the deletion is refused and
  // the branch keeps its head.
  auto moved_away = delete_owned_fleet_branch(project(), branch, first_);
  ASSERT_FALSE(moved_away.has_value());
  EXPECT_THAT(moved_away.error(), ::testing::StartsWith("Could not delete Fleet integration branch: "));
  EXPECT_EQ(rev(branch), second_);
  // The SHA given for main is correct, so the name is what causes the refusal.
  EXPECT_EQ(delete_owned_fleet_branch(project(), "main", second_).error(),
            "Refusing to delete a branch not owned by Fleet integration.");
  EXPECT_THAT(delete_owned_fleet_branch(project(), branch, second_), IsOk());
  EXPECT_EQ(trimmed(repo_.git_output("branch --list " + branch)), "");
}

// A workspace folder deleted by hand is finished only once git no longer
// lists it; an upper-case expected head is accepted.
TEST_P(FleetGuardsTest, RemovalOfAVanishedWorkspaceWaitsForThePrune) {
  auto workspace = create_integration_workspace(project(), second_);
  ASSERT_THAT(workspace, IsOk());
  // Deleting the folder by hand leaves git's own record of the worktree in place.
  fs::remove_all(workspace->path);
  std::string upper = second_;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // While that record exists the removal is refused, even though the folder is gone and the
  // expected head is right.
  auto registered = remove_integration_workspace(project(), workspace->branch, workspace->path, upper, RemovalMode::kNormal);
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error(), "Refusing absent-path recovery while the minted Fleet workspace is still registered.");
  // Pruning drops records of worktrees whose folder is missing. The same call then succeeds and
  // deletes the branch as well.
  repo_.git("worktree prune");
  EXPECT_THAT(remove_integration_workspace(project(), workspace->branch, workspace->path, upper, RemovalMode::kNormal),
              IsOk());
  EXPECT_EQ(trimmed(repo_.git_output("branch --list " + workspace->branch)), "");
}

// Normal removal keeps uncommitted work; discard removal throws it away.
TEST_P(FleetGuardsTest, OnlyDiscardRemovalDropsUncommittedWork) {
  auto workspace = create_integration_workspace(project(), second_);
  ASSERT_THAT(workspace, IsOk());
  // The head still equals the expected SHA, so this untracked file is the one thing that stands in
  // the way of a normal removal.
  qz::testing::write_text_file(fs::path(workspace->path) / "scratch.txt", "x\n");
  auto kept = remove_integration_workspace(project(), workspace->branch, workspace->path, second_, RemovalMode::kNormal);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error(), "Fleet checkout has uncommitted or generated changes.");
  // The refused call must have left the workspace in place, since the same branch, path and SHA
  // are used again here with only the mode changed.
  EXPECT_THAT(remove_integration_workspace(project(), workspace->branch, workspace->path, second_, RemovalMode::kDiscard),
              IsOk());
  EXPECT_FALSE(fs::exists(workspace->path));
}

}  // namespace
}  // namespace qz::orchestration::fleet
