/*
 * Drives the whole life of a stash (create, list, apply, pop, drop) in a real repository with
 * sha256 object ids. Each call that changes something gets a state proof captured just before it
 * and, once the stash exists, names it by object id, because the stash@{n} position shifts with
 * every push. The fixture's stash() edits the tracked a.txt and saves it, so tests can hold an
 * entry and act on it later.
 */
#include "git/expert/stash_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "git/changes/change_list.hpp"
#include "git/expert/expert_guards.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::git_line;

class Stashes : public ::testing::Test {
 protected:
  // a.txt has to be committed first: later edits are then changes to a tracked file, which a stash
  // saves without the untracked option.
  void SetUp() override { repo_.commit_file("a.txt", "base\n", "base"); }

  // A failed capture is recorded by EXPECT and an empty proof is returned, because ASSERT cannot
  // be used in a function that returns a value.
  GitStateProof proof() {
    auto changes = capture_git_state_proof(repo_.path());
    EXPECT_TRUE(changes.has_value());
    return changes.has_value() ? changes->proof : GitStateProof{};
  }
  ExpertStashEntry stash(const std::string& content, const std::string& message) {
    repo_.write("a.txt", content);
    auto created = create_git_stash(repo_.path(), message, false, proof());
    EXPECT_TRUE(created.has_value()) << created.error().message;
    return created.has_value() && created->stash ? *created->stash : ExpertStashEntry{};
  }

  // Declaration order matters: env_ takes the path of home_ while it is being built, and
  // destruction in reverse keeps the folder until env_ and repo_ are gone.
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_{"sha256"};
};

TEST_F(Stashes, CreateListsTheNewObjectWithItsParts) {
  repo_.write("a.txt", "changed\n");
  repo_.write("new.txt", "untracked\n");
  // The padding is trimmed and the branch put in front, giving "On main: keep this". Passing true
  // brings in new.txt, so the count is 2: a.txt and new.txt.
  auto created = create_git_stash(repo_.path(), "  keep this  ", true, proof());
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(created->message, "Saved the reviewed changes in a stash.");
  ASSERT_TRUE(created->stash.has_value());
  EXPECT_EQ(created->stash->oid, git_line(repo_, "rev-parse stash@{0}"));
  EXPECT_EQ(created->stash->selector, "stash@{0}");
  EXPECT_EQ(created->stash->message, "On main: keep this");
  EXPECT_TRUE(created->stash->untracked_oid.has_value());
  EXPECT_EQ(created->stash->file_count, 2u);
  // The result must carry the state after the stash, equal to a proof captured now, so a caller
  // can go on from it.
  EXPECT_EQ(created->proof, proof());

  auto nothing = create_git_stash(repo_.path(), "", false, proof());
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().kind, GitOpErrorKind::kNothingToCommit);
  // Dirties the tree again so that the next refusal is about the message and not about having
  // nothing to save.
  repo_.write("a.txt", "again\n");
  auto long_message = create_git_stash(repo_.path(), std::string(8193, 'm'), false, proof());
  ASSERT_FALSE(long_message.has_value());
  EXPECT_EQ(long_message.error().message, "The stash message is empty or too long.");
}

// Positions move; the object id does not.
TEST_F(Stashes, DropsTheReviewedObjectAfterAnotherPush) {
  const ExpertStashEntry oldest = stash("one\n", "one");
  const ExpertStashEntry second = stash("two\n", "two");
  const ExpertStashEntry newest = stash("three\n", "three");
  // The selector was recorded when this entry was the newest. After two more pushes it sits at
  // stash@{2}, and stash@{0} is "four", so dropping by the saved selector would remove the wrong
  // entry.
  EXPECT_EQ(second.selector, "stash@{0}");
  stash("four\n", "four");
  auto dropped = drop_git_stash(repo_.path(), second.oid, proof());
  ASSERT_TRUE(dropped.has_value()) << dropped.error().message;
  EXPECT_EQ(dropped->message, "Removed the reviewed stash.");
  auto listed = list_git_stashes(repo_.path());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].oid, newest.oid);
  EXPECT_EQ((*listed)[2].oid, oldest.oid);

  // An id already dropped and a 12-character prefix of a live one both count as stale, so
  // abbreviations are not accepted. The g in "abcdeg1" is not a hex digit, which gives a different
  // error.
  const std::pair<std::string, GitOpError> refusals[] = {
      {second.oid, stale_review_error("selected stash")},
      {oldest.oid.substr(0, 12), stale_review_error("selected stash")},
      {"abcdeg1", build_git_failure(GitOpErrorKind::kInvalidName, "The selected commit id is invalid.", "abcdeg1")},
  };
  for (const auto& [oid, error] : refusals) EXPECT_EQ(drop_git_stash(repo_.path(), oid, proof()).error(), error) << oid;
}

TEST_F(Stashes, ApplyKeepsAndPopRemovesTheEntry) {
  const ExpertStashEntry first = stash("stashed\n", "");
  // One untracked file is enough to make the tree dirty and block the apply.
  repo_.write("b.txt", "dirty\n");
  auto dirty = apply_git_stash(repo_.path(), first.oid, proof());
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(dirty.error().files, std::vector<std::string>{"b.txt"});
  std::filesystem::remove(repo_.path() / "b.txt");

  auto applied = apply_git_stash(repo_.path(), first.oid, proof());
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(applied->message, "Applied the reviewed stash. The stash entry was kept.");
  EXPECT_EQ(applied->stash, first);
  EXPECT_EQ(testing::read_text_file(repo_.path() / "a.txt"), "stashed\n");
  EXPECT_EQ(applied->proof, proof());

  // The apply left a.txt modified, so it is put back first; otherwise the pop would meet a dirty
  // tree.
  repo_.git("checkout -q -- a.txt");
  auto popped = pop_git_stash(repo_.path(), first.oid, proof());
  ASSERT_TRUE(popped.has_value()) << popped.error().message;
  EXPECT_EQ(popped->message, "Popped the reviewed stash.");
  EXPECT_EQ(popped->stash, std::nullopt);
  EXPECT_THAT(list_git_stashes(repo_.path()), testing::HasValue(std::vector<ExpertStashEntry>{}));
  EXPECT_EQ(testing::read_text_file(repo_.path() / "a.txt"), "stashed\n");
}

// A conflicting apply keeps the stash and names the conflicted path.
TEST_F(Stashes, ConflictingApplyKeepsTheStash) {
  const ExpertStashEntry kept = stash("stashed\n", "");
  // The stash and this commit both change the only line of "base", so the merge must conflict
  // although the tree is clean beforehand.
  repo_.commit_file("a.txt", "committed meanwhile\n");
  // Pop is used here because it would normally remove the entry; a conflict must stop that step.
  auto applied = pop_git_stash(repo_.path(), kept.oid, proof());
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(applied.error().message, "Git couldn't apply the selected stash cleanly. The stash was kept.");
  EXPECT_EQ(applied.error().files, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(git_line(repo_, "rev-parse stash@{0}"), kept.oid);
}

}  // namespace
}  // namespace qz::git
