/*
 * Checks the guards of the expert Git operations against small real repositories: ids, ref names
 * and targets, the repository state, the remote's default branch, the operation lock and files in
 * the Git directory. Many tests take a value, change the repository or the value, and ask the
 * guard again. require_git_repository supplies the proof and file list that the state and
 * clean-tree guards then work on. Refusals arrive as a GitOpError, while simple lookups answer
 * with a bool or an optional.
 */
#include "git/expert/expert_guards.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include "expert_test_support.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

// The kind, message and raw text of a failure, for tables of expected errors.
void expect_failure(const GitOpError& error, GitOpErrorKind kind, const std::string& message,
                    const std::string& raw) {
  // Callers must first assert that there is an error to pass in. The file list is not compared
  // here, so tests that care about it check it themselves.
  EXPECT_EQ(error.kind, kind);
  EXPECT_EQ(error.message, message);
  EXPECT_EQ(error.raw, raw);
}

// Ids that are no ids never reach git; well-formed ids of something other
// than a commit are gone commits; a short id or a tag object's id gives
// the full commit.
TEST(ResolveCommitId, RefusesMalformedIdsBeforeGitAndExpandsRealOnes) {
  GitRepo repo("sha256");
  repo.commit_file("a.txt", "a\n");
  // An annotated tag is an object with an id of its own, so `rev-parse v1` gives the tag's id and
  // not the commit's.
  repo.git("tag -a -m note v1");
  const std::string head = testing::git_line(repo, "rev-parse HEAD");
  const std::string blob = testing::git_line(repo, "rev-parse HEAD:a.txt");
  const std::string tag_object = testing::git_line(repo, "rev-parse v1");

  // In turn: six digits are too few, 65 are one more than a SHA-256 id has, the third has 40
  // characters but ends in a non-hex "g", and the last starts with a dash as an option would.
  for (const std::string& id : {std::string("abcdef"), std::string(65, 'a'), std::string(39, 'a') + "g", std::string("-abcdef0")}) {
    SCOPED_TRACE(id);
    auto resolved = resolve_commit_id(repo.path(), id);
    ASSERT_FALSE(resolved.has_value());
    expect_failure(resolved.error(), GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", id);
  }
  // The blob exists but is no commit, and the id of 64 "e" digits is well formed but names nothing
  // here. Both get the same answer.
  for (const std::string& id : {blob, std::string(64, 'e')}) {
    auto resolved = resolve_commit_id(repo.path(), id);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, GitOpErrorKind::kBranchNotFound);
    EXPECT_EQ(resolved.error().message, "The selected commit no longer exists.");
  }
  EXPECT_THAT(resolve_commit_id(repo.path(), head.substr(0, 9)), testing::HasValue(head));
  // The tag object is followed to the commit it points at.
  EXPECT_THAT(resolve_commit_id(repo.path(), tag_object), testing::HasValue(head));
}

TEST(CheckRefName, LeadingDashRefusedWithoutGitAndGitRulesApply) {
  GitRepo repo;
  // The last argument only names the kind of thing in the message, here "tag" and below "remote".
  auto dashed = check_ref_name(repo.path(), "-delete", "tag");
  ASSERT_FALSE(dashed.has_value());
  expect_failure(dashed.error(), GitOpErrorKind::kInvalidName, "The tag name is invalid.", "-delete");
  // Git allows neither ".." nor a space in a ref name, and the empty name is refused as well.
  for (const char* name : {"refs/tags/a..b", "refs/tags/a b", ""}) {
    SCOPED_TRACE(name);
    auto checked = check_ref_name(repo.path(), name, "remote");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, "The remote name is invalid.");
  }
  EXPECT_THAT(check_ref_name(repo.path(), "refs/tags/v1.0", "tag"), testing::IsOk());
}

// A branch moved since the review is stale; a deleted one is gone.
TEST(ResolveRefTarget, ComparesTheReviewedOidByteForByte) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.git("branch topic");
  const std::string reviewed = testing::git_line(repo, "rev-parse topic");
  const ExpertRefTarget target{.kind = ExpertRefKind::kLocalBranch, .name = "topic", .oid = reviewed};
  EXPECT_THAT(resolve_ref_target(repo.path(), target), testing::HasValue(reviewed));

  ExpertRefTarget upper = target;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values.
  for (char& c : upper.oid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto differs = resolve_ref_target(repo.path(), upper);
  ASSERT_FALSE(differs.has_value());
  expect_failure(differs.error(), GitOpErrorKind::kStalePreview,
                 "The selected Git ref changed after it was reviewed. Refresh Git and try again.", "");

  // Committing while topic is checked out moves the branch, so its id no longer equals the one in
  // target.
  repo.git("checkout -q topic");
  repo.commit_file("b.txt", "b\n");
  auto moved = resolve_ref_target(repo.path(), target);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().kind, GitOpErrorKind::kStalePreview);

  // Git won't delete the branch that is checked out. The deletion needs -D because topic now has a
  // commit that main lacks.
  repo.git("checkout -q main");
  repo.git("branch -D topic");
  auto gone = resolve_ref_target(repo.path(), target);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, GitOpErrorKind::kBranchNotFound);
  EXPECT_EQ(gone.error().message, "The selected ref 'topic' no longer exists.");
}

TEST(RequireGitRepository, OutsideAWorkTreeIsNotARepo) {
  GitRepo repo;
  testing::ScopedTempDir plain;
  // The second folder belongs to a repository but lies outside its work tree, and that is refused
  // just like a plain folder.
  for (const auto& folder : {plain.path(), repo.path() / ".git"}) {
    SCOPED_TRACE(folder.string());
    auto changes = require_git_repository(folder);
    ASSERT_FALSE(changes.has_value());
    expect_failure(changes.error(), GitOpErrorKind::kNotARepo, "This folder is not a Git repository.", "");
  }
}

// An unborn HEAD matches a proof without one; ids in another letter case do not.
TEST(EnsureStateProofUnchanged, ComparesEveryFieldExactly) {
  // No commit is made, so HEAD names a branch that doesn't exist yet and the proof has no head id.
  GitRepo repo;
  repo.write("a.txt", "a\n");
  auto fresh = require_git_repository(repo.path());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->proof.head_sha.has_value());
  EXPECT_TRUE(ensure_state_proof_unchanged(repo.path(), fresh->proof).has_value());

  // Only this copy is altered and the repository stays as it was, so the refusal can come from
  // nothing but the comparison.
  GitStateProof upper = fresh->proof;
  for (char& c : upper.working_tree_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto stale = ensure_state_proof_unchanged(repo.path(), upper);
  ASSERT_FALSE(stale.has_value());
  expect_failure(stale.error(), GitOpErrorKind::kStalePreview,
                 "The repository state changed after it was reviewed. Refresh Git and try again.", "");
}

TEST(RequireCleanWorkingTree, AnUntrackedFileMakesTheTreeDirty) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.write("new file.txt", "n\n");
  auto fresh = require_git_repository(repo.path());
  ASSERT_TRUE(fresh.has_value());
  // Works on the file list captured above, and "rebasing" becomes the end of the message.
  auto clean = require_clean_working_tree(fresh->files, "rebasing");
  ASSERT_FALSE(clean.has_value());
  expect_failure(clean.error(), GitOpErrorKind::kDirtyTree,
                 "Commit, stash, or discard local changes before rebasing.", "the reviewed working tree is not clean");
  // The path is listed as it is, without quotes around the space.
  EXPECT_EQ(clean.error().files, std::vector<std::string>{"new file.txt"});
}

TEST(IsRemoteDefaultBranch, FollowsTheRemotesHeadPointer) {
  GitRepo remote;
  remote.commit_file("a.txt", "a\n");
  GitRepo repo;
  repo.git("remote add origin " + testing::shell_quote("file://" + remote.path().string()));
  // Adding a remote fetches nothing, so there is no origin/HEAD to compare with yet.
  EXPECT_FALSE(is_remote_default_branch(repo.path(), "main"));
  repo.git("fetch -q origin");
  // Points origin/HEAD at origin/main, which must already have been fetched for Git to accept it.
  repo.git("remote set-head origin main");
  EXPECT_TRUE(is_remote_default_branch(repo.path(), "main"));
  // The branch is given by its name on the remote, so a name with the "origin/" prefix doesn't
  // match.
  EXPECT_FALSE(is_remote_default_branch(repo.path(), "origin/main"));
  testing::ScopedTempDir plain;
  // Outside a repository the answer is a plain false and not an error.
  EXPECT_FALSE(is_remote_default_branch(plain.path(), "main"));
}

// A lock path that is a folder cannot be held: the reservation fails before
// anything runs, with the lock's own words in raw.
TEST(ReserveRepositoryForOperation, AnUnusableLockFileFailsTheReservation) {
  testing::ScopedTempDir home;
  // The lock file is looked for in this folder, so the variable must be set before the reservation
  // is tried.
  testing::ScopedEnv lock_home("QUILLARBOR_HOME", home.path().string());
  std::filesystem::create_directories(home.path() / "worktree-lifecycle.lock");
  GitRepo repo;
  auto reservation = reserve_repository_for_operation(repo.path());
  ASSERT_FALSE(reservation.has_value());
  expect_failure(reservation.error(), GitOpErrorKind::kUnknown,
                 "Couldn't safely reserve this repository for the Git operation.",
                 "Could not lock worktree lifecycle: worktree lifecycle lock is not a regular file");
}

TEST(GitPathText, ReadsTrimmedTextAndNeverBlocksOnAFifo) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.write(".git/MERGE_MSG", "  hello \n");
  // Whitespace is removed at both ends: "  hello \n" becomes "hello".
  EXPECT_EQ(read_git_path_text(repo.path(), "MERGE_MSG"), "hello");
  EXPECT_TRUE(git_path_exists(repo.path(), "MERGE_MSG"));
  EXPECT_FALSE(git_path_exists(repo.path(), "REVERT_HEAD"));
  EXPECT_EQ(read_git_path_text(repo.path(), "REVERT_HEAD"), std::nullopt);
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test. Mode 0600 lets the owner read it, so missing permission is not why
  // the result is empty.
  ASSERT_EQ(::mkfifo((repo.path() / ".git" / "ORIG_HEAD").c_str(), 0600), 0);
  EXPECT_EQ(read_git_path_text(repo.path(), "ORIG_HEAD"), std::nullopt);
}

}  // namespace
}  // namespace qz::git
