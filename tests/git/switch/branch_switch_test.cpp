/*
 * Drives branch previews and switches against real repositories. The usual path is to seed two
 * branches, make local edits, let reviewed_switch copy the ids a preview saw into a request, and
 * pass that to switch_branch_in_checkout, which compares them with the repository before it acts.
 * An edit made after the request therefore makes it stale. The tests then read branch, HEAD,
 * stash, index or files back to see what a refusal or a failed switch left behind. The later ones
 * change refs in the middle of a switch through smudge filters, which git runs while it writes
 * files.
 */
#include "git/switch/branch_switch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git/runner/git_wrappers.hpp"
#include "git/switch/switch_preview.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/user_git_config.hpp"

namespace qz::git {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using qz::testing::IsOk;

// A git command that fails gives an empty string, so a check that expects text fails on it.
std::string switch_out(const testing::GitRepo& repo, const GitArgs& args) {
  return git_stdout_trimmed(repo.path(), args).value_or("");
}

// main with a.txt; "feature" adds f.txt and changes a.txt.
void seed_two_branches(testing::GitRepo& repo) {
  repo.commit_file("a.txt", "a\n");
  repo.git("branch feature");
  repo.git("switch -q feature");
  repo.commit_file("f.txt", "f\n");
  repo.commit_file("a.txt", "feature a\n");
  repo.git("switch -q main");
}

// The reviewed switch the interface sends after a preview.
SwitchBranchRequest reviewed_switch(const testing::GitRepo& repo, const std::string& name, bool remote,
                                    std::optional<BranchSwitchStrategy> strategy = std::nullopt) {
  auto preview = preview_branch_switch(repo.path(), name, remote);
  EXPECT_THAT(preview, IsOk());
  // The ids pin the target commit, HEAD, the index and the working tree as they were at the
  // preview. Tests that need a stale request change the repository after this returns.
  return {.name = name,
          .target_is_remote = remote,
          .expected_target_sha = preview->target_sha,
          .expected_source_head_sha = preview->source_head_sha,
          .expected_source_index_tree_sha = preview->source_index_tree_sha,
          .expected_source_working_tree_sha = preview->source_working_tree_sha,
          .strategy = strategy};
}

TEST(SwitchPreview, ListsChangesCollisionsAndWhereTheTargetIsCheckedOut) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.write("f.txt", "mine\n");  // untracked here, tracked on feature
  repo.write("b.txt", "b\n");
  auto preview = preview_branch_switch(repo.path(), "feature", false);
  ASSERT_THAT(preview, IsOk());
  EXPECT_TRUE(preview->dirty);
  // Untracked files count as local changes too.
  EXPECT_THAT(preview->dirty_files, ElementsAre("b.txt", "f.txt"));
  EXPECT_THAT(preview->will_change_files, ElementsAre("a.txt", "f.txt"));
  // A collision is a path in both lists: b.txt is a local change alone and a.txt differs on the
  // target alone, which leaves f.txt.
  EXPECT_THAT(preview->collision_files, ElementsAre("f.txt"));
  EXPECT_EQ(preview->target_sha, switch_out(repo, {"rev-parse", "feature"}));
  EXPECT_EQ(preview->source_head_sha, switch_out(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(preview->checked_out_in, std::nullopt);
  EXPECT_FALSE(preview->creates_tracking_branch);

  testing::ScopedTempDir elsewhere;
  const auto linked = elsewhere.path() / "linked";
  // Git allows a branch in one worktree at a time, so from here on feature is held by the linked
  // folder.
  repo.git("worktree add -q " + testing::shell_quote(linked.string()) + " feature");
  auto held = preview_branch_switch(repo.path(), "feature", false);
  ASSERT_THAT(held, IsOk());
  EXPECT_EQ(held->checked_out_in, linked.string());
  EXPECT_EQ(preview_branch_switch(repo.path(), "main", false)->checked_out_in, std::nullopt)
      << "the branch of the checkout itself does not count";

  // Two reasons to refuse hold here, local changes and a branch in use elsewhere; the local
  // changes are reported first.
  auto refused = switch_branch_in_checkout(repo.path(), {.name = "feature"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kDirtyTree) << "local changes without a strategy";
  // Removes the untracked b.txt and f.txt, so that the branch in use is the one reason left.
  repo.git("clean -fdq");
  auto in_use = switch_branch_in_checkout(repo.path(), {.name = "feature"});
  ASSERT_FALSE(in_use.has_value());
  EXPECT_EQ(in_use.error().kind, GitOpErrorKind::kBranchInUse);
  // For this kind of error the file list carries the folder that holds the branch.
  EXPECT_THAT(in_use.error().files, ElementsAre(linked.string()));
}

TEST(SwitchPreview, ARemoteTargetWithAnExistingLocalBranchIsRefused) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  // Writes the remote-tracking ref directly, so the test needs no remote. The local feature branch
  // from the seeding is what stands in the way.
  repo.git("update-ref refs/remotes/origin/feature feature");
  auto refused = preview_branch_switch(repo.path(), "origin/feature", true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kBranchExists);
  EXPECT_EQ(refused.error().message, "A local branch named \"feature\" already exists. Choose that local branch instead.");
}

TEST(BranchSwitch, StashStrategyKeepsTheStashEntry) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.write("a.txt", "edited\n");
  repo.write("new.txt", "n\n");
  const std::string before = switch_out(repo, {"rev-parse", "HEAD"});
  // The preview is taken inside this call, after both edits, so the request matches the checkout.
  auto switched = switch_branch_in_checkout(repo.path(), reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kStash));
  ASSERT_THAT(switched, IsOk());
  EXPECT_EQ(switched->message, "Stashed the current changes and switched to \"feature\".");
  EXPECT_EQ(switched->branch, "feature");
  ASSERT_TRUE(switched->undo.has_value());
  EXPECT_EQ(switched->undo->op, "switch");
  EXPECT_EQ(switched->undo->prev_sha, before);
  EXPECT_EQ(switched->undo->prev_branch, "main");
  // The undo record names the commit the switch arrived at as well as the one it left, so a later
  // undo can tell whether the branch has moved since.
  EXPECT_EQ(switched->undo->expected_sha, switch_out(repo, {"rev-parse", "feature"}));
  // Git puts "On main: " before the message, which shows that the stash was made before the
  // switch.
  EXPECT_EQ(switch_out(repo, {"stash", "list", "--format=%gs"}), "On main: Quillarbor branch switch");
  // A clean status means that the untracked new.txt went into the stash along with the edit to
  // a.txt.
  EXPECT_EQ(switch_out(repo, {"status", "--porcelain"}), "");
}

TEST(BranchSwitch, CommitStrategyCommitsTheReviewedTreeFirst) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.write("b.txt", "b\n");
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kCommit);
  // A message of blanks counts as missing. The same request is used again below, which works only
  // if this refusal left the checkout as the preview saw it.
  request.commit_message = "  ";
  auto blank = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "Add a commit message before switching.");

  request.commit_message = "save b";
  auto switched = switch_branch_in_checkout(repo.path(), request);
  ASSERT_THAT(switched, IsOk());
  EXPECT_EQ(switched->message, "Committed the current changes and switched to \"feature\".");
  EXPECT_EQ(switch_out(repo, {"log", "-1", "--format=%s", "main"}), "save b");
  // The commit on main must hold exactly the tree that was previewed, with b.txt in it although it
  // was untracked.
  EXPECT_EQ(switch_out(repo, {"rev-parse", "main^{tree}"}), *request.expected_source_working_tree_sha);
}

TEST(BranchSwitch, ACommitHookThatChangesTheReviewedFilesIsRolledBack) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.write("b.txt", "b\n");
  // Staging b.txt gives the index a state of its own that a rollback has to bring back.
  repo.git("add b.txt");
  const std::string before = switch_out(repo, {"rev-parse", "HEAD"});
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kCommit);
  // Read after the preview, so the comparison at the end covers what the switch did and nothing
  // earlier.
  const auto index_before = testing::read_text_file(repo.path() / ".git" / "index");
  request.commit_message = "save";
  const auto hook = repo.path() / ".git" / "hooks" / "pre-commit";
  std::filesystem::create_directories(hook.parent_path());
  // The hook runs inside the commit and stages one more file, so the committed tree is no longer
  // the reviewed one.
  std::ofstream(hook) << "#!/bin/sh\necho hooked > h.txt && git add h.txt\n";
  // Git skips a hook that is not executable, and the commit would then go through unchanged.
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);

  auto refused = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(refused.error().message,
            "A Git hook changed the reviewed files while committing. The commit was rolled back and no branch was "
            "switched.");
  EXPECT_EQ(switch_out(repo, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(switch_out(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  // Undoing the commit is not enough: the index must be the same byte for byte, with b.txt still
  // staged and h.txt gone.
  EXPECT_EQ(testing::read_text_file(repo.path() / ".git" / "index"), index_before);
}

TEST(BranchSwitch, CarryIntoACollisionIsRefusedByGitAndKeepsTheCheckout) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.write("a.txt", "mine\n");
  // The file a.txt differs between the branches and has a local edit, so git will not overwrite
  // it. Carrying hands that decision to git, and the error names the file.
  auto refused = switch_branch_in_checkout(repo.path(), reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kCarry));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(refused.error().message, "Couldn't switch to \"feature\". Your current checkout was kept.");
  EXPECT_THAT(refused.error().files, ElementsAre("a.txt"));
  EXPECT_EQ(switch_out(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(testing::read_text_file(repo.path() / "a.txt"), "mine\n");
}

TEST(BranchSwitch, RefusesWhatMovedSinceThePreview) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.write("a.txt", "mine\n");
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kStash);
  // The request holds the tree with "mine", and this edit gives the working tree another id.
  repo.write("a.txt", "edited again\n");
  auto moved = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().message, "The current checkout changed after the preview. Refresh and review the switch again.");
  // The comparison must come before the stash, or a refused switch would still have moved the
  // user's edits away.
  EXPECT_EQ(switch_out(repo, {"stash", "list"}), "") << "nothing was stashed";

  // A strategy that changes the checkout needs the previewed ids; without them the request counts
  // as stale.
  auto unreviewed = switch_branch_in_checkout(repo.path(), {.name = "feature", .strategy = BranchSwitchStrategy::kStash});
  ASSERT_FALSE(unreviewed.has_value());
  EXPECT_EQ(unreviewed.error().kind, GitOpErrorKind::kStalePreview);

  // Well formed, but not the commit of feature. The tree is also dirty and no strategy is given,
  // yet the moved target is what gets reported.
  auto target_moved = switch_branch_in_checkout(repo.path(), {.name = "feature", .expected_target_sha = std::string(40, 'a')});
  ASSERT_FALSE(target_moved.has_value());
  EXPECT_EQ(target_moved.error().message, "Branch \"feature\" changed after you selected it. Refresh branches and review it again.");
}

TEST(BranchSwitch, ARemoteTargetGetsATrackingBranch) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  testing::ScopedTempDir bare;
  repo.git("init -q --bare " + testing::shell_quote(bare.path().string()));
  repo.git("remote add origin " + testing::shell_quote("file://" + bare.path().string()));
  repo.git("push -q origin feature");
  repo.git("fetch -q origin");
  // Without this the switch would be refused, because a local branch of that name already exists.
  repo.git("branch -D feature");
  auto switched = switch_branch_in_checkout(repo.path(), reviewed_switch(repo, "origin/feature", true));
  ASSERT_THAT(switched, IsOk());
  EXPECT_EQ(switched->message, "Created local tracking branch \"feature\" and switched to it.");
  EXPECT_EQ(switched->branch, "feature");
  // The new branch must follow the remote one, not just start at the same commit.
  EXPECT_EQ(switch_out(repo, {"rev-parse", "--symbolic-full-name", "feature@{upstream}"}), "refs/remotes/origin/feature");
}

TEST(BranchSwitch, FromADetachedHeadThereIsNoUndo) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  repo.git("switch -q --detach HEAD");
  // On a clean checkout without a strategy the name alone is enough.
  auto switched = switch_branch_in_checkout(repo.path(), {.name = "feature"});
  ASSERT_THAT(switched, IsOk());
  EXPECT_EQ(switched->message, "Switched to \"feature\".");
  // With HEAD detached there was no previous branch to go back to, so no undo is offered.
  EXPECT_EQ(switched->undo, std::nullopt);
}

}  // namespace
}  // namespace qz::git

namespace qz::git {
namespace {

// git switch fails although HEAD already moved (another program moved it
// and git was stopped while writing the files, stood in for by a filter of
// the user's own that does both): the checkout goes back first, then the
// stash is applied there, and the stash entry stays.
TEST(BranchSwitch, AFailedSwitchThatMovedHeadGoesBackBeforeRestoring) {
  testing::GitRepo repo;
  testing::UserGitConfig user_config;
  seed_two_branches(repo);
  // The first file the switch writes: git is stopped before it changed any other.
  repo.git("switch -q feature");
  // Git writes files in index order, and "0-first.txt" sorts before "a.txt" and "f.txt".
  repo.commit_file("0-first.txt", "0\n");
  repo.git("switch -q main");
  repo.write("b.txt", "mine\n");
  const std::string before = switch_out(repo, {"rev-parse", "HEAD"});
  // The preview comes before the filter is set up, so the request describes the untouched
  // checkout.
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kStash);
  // Attributes in .git/info apply to this repository without adding a file that would show up as a
  // local change.
  repo.write(".git/info/attributes", "0-first.txt filter=stop\n");
  // The filter's shell is a child of git, so $PPID is the git process: HEAD is pointed at feature
  // first, and then git is stopped before it can finish.
  user_config.set("filter.stop.smudge", "git symbolic-ref HEAD refs/heads/feature; kill -TERM $PPID; exit 1");

  auto failed = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Couldn't switch to \"feature\". Your current checkout was kept.") << failed.error().raw;
  EXPECT_EQ(switch_out(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  EXPECT_EQ(switch_out(repo, {"rev-parse", "HEAD"}), before);
  // The untracked b.txt had gone into the stash, so finding it here shows that the stash was
  // applied after the way back.
  EXPECT_EQ(testing::read_text_file(repo.path() / "b.txt"), "mine\n");
  EXPECT_EQ(switch_out(repo, {"stash", "list", "--format=%gs"}), "On main: Quillarbor branch switch");
}

// Another program moves the target branch while the switch runs (a filter
// of the user's own commits on it as the branch's files are written): the
// checkout goes back to where it was and a commit made for the switch is
// rolled back, so nothing of the reviewed state is lost.
TEST(BranchSwitch, ATargetThatMovesDuringTheSwitchIsLeftAgain) {
  testing::GitRepo repo;
  testing::UserGitConfig user_config;
  seed_two_branches(repo);
  repo.write("b.txt", "mine\n");
  const std::string before = switch_out(repo, {"rev-parse", "HEAD"});
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kCommit);
  request.commit_message = "wip";
  repo.write(".git/info/attributes", "f.txt filter=race\n");
  // The marker file makes the filter act once, even if f.txt is written again. The new commit
  // reuses feature's tree, so the branch tip moves while the files stay the same, and cat passes
  // the content through unchanged.
  user_config.set("filter.race.smudge",
                  "[ -e .git/raced ] || { : > .git/raced; git update-ref refs/heads/feature "
                  "$(git commit-tree -p feature -m race feature^{tree}); }; cat");

  auto raced = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(raced.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(raced.error().message,
            "The branch moved during the switch. Quillarbor returned to the previous checkout; refresh branches "
            "before trying again.")
      << raced.error().raw;
  EXPECT_EQ(switch_out(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  // The commit strategy had put a "wip" commit on main, so the old id here means that it was taken
  // off again.
  EXPECT_EQ(switch_out(repo, {"rev-parse", "HEAD"}), before);
  // The file b.txt was part of that commit, and undoing it must leave the file on disk.
  EXPECT_EQ(testing::read_text_file(repo.path() / "b.txt"), "mine\n");
  // The commit made by the other program is kept; the rollback concerns this checkout, not the
  // target branch.
  EXPECT_EQ(switch_out(repo, {"log", "-1", "--format=%s", "feature"}), "race");
}

// When the way back fails (here the previous branch is gone once the target
// is checked out and has moved), nothing else is undone: the stash stays a
// stash instead of landing on the target's files.
TEST(BranchSwitch, AFailedWayBackLeavesTheStashUnapplied) {
  testing::GitRepo repo;
  testing::UserGitConfig user_config;
  seed_two_branches(repo);
  repo.write("b.txt", "mine\n");
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kStash);
  // The user's own filter, run as the target's files are written, moves the
  // target and deletes the previous branch.
  repo.write(".git/info/attributes", "f.txt filter=race\n");
  // Works like the filter in the test before, but also deletes main. HEAD has reached feature by
  // the time the move is noticed, and the branch to return to no longer exists.
  user_config.set("filter.race.smudge",
                  "[ -e .git/raced ] || { : > .git/raced; git update-ref refs/heads/feature "
                  "$(git commit-tree -p feature -m race feature^{tree}); git update-ref -d refs/heads/main; }; cat");

  auto raced = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(raced.has_value());
  EXPECT_EQ(raced.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(raced.error().message,
            "The branch moved during the switch, and Quillarbor could not safely restore every prior ref or file. "
            "Review Git before continuing.");
  // The raw text names the rollback step that failed, which the message for the user leaves out.
  EXPECT_THAT(raced.error().raw, HasSubstr("checkout rollback: "));
  EXPECT_EQ(switch_out(repo, {"symbolic-ref", "--short", "HEAD"}), "feature");
  // The untracked b.txt went into the stash before the switch. Its absence shows that the stash
  // was not applied on feature, and the entry checked next still holds it.
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "b.txt"));
  EXPECT_EQ(switch_out(repo, {"stash", "list", "--format=%gs"}), "On main: Quillarbor branch switch");
}

// A checkout whose index took conflicts after the preview can no longer be
// proven: it changed after the preview.
TEST(BranchSwitch, ACheckoutThatTookConflictsAfterThePreviewChangedAfterIt) {
  testing::GitRepo repo;
  seed_two_branches(repo);
  // Taken while main is clean. Afterwards main and other rewrite a.txt from the same base, so the
  // merge leaves it unmerged, and main's own commit has moved HEAD as well.
  auto request = reviewed_switch(repo, "feature", false, BranchSwitchStrategy::kCarry);
  repo.git("branch other");
  repo.commit_file("a.txt", "main a\n");
  repo.git("switch -q other");
  repo.commit_file("a.txt", "other a\n");
  repo.git("switch -q main");
  (void)repo.git_output("merge -q other");

  auto refused = switch_branch_in_checkout(repo.path(), request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(refused.error().message,
            "The current checkout changed after the preview. Refresh and review the switch again.");
  EXPECT_EQ(switch_out(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
}

}  // namespace
}  // namespace qz::git
