#include "git/merge/interrupted_merge_leftovers.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "git/merge/merge_intent_recovery.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::IsOk;

// "main" with a "feature" branch that adds two files and changes a third;
// the intent to merge feature into main as an interrupted run left it.
class InterruptedMergeLeftovers : public ::testing::Test {
 protected:
  InterruptedMergeLeftovers() {
    repo_.commit_file("shared.txt", "base\n", "base");
    repo_.commit_file("mine.txt", "user file\n", "user");
    repo_.git("switch -q -c feature");
    repo_.write("new/a.txt", "a\n");
    repo_.write("new/b.txt", "b\n");
    repo_.write("shared.txt", "feature\n");
    repo_.git("add -A");
    repo_.git("commit -q -m feature");
    repo_.git("switch -q main");
    intent_ = {"feature", "main", rev("feature"), rev("main")};
  }
  std::string rev(const std::string& what) const {
    return git_stdout_trimmed(repo_.path(), {"rev-parse", what}).value();
  }
  std::filesystem::path git_dir(const std::string& name) const { return repo_.path() / ".git" / name; }
  // Part of the merge written, as a killed git leaves it: some of the
  // source's files on disk, the index untouched, the lock still there.
  void half_written_merge() const {
    repo_.write("new/a.txt", "a\n");
    repo_.write("shared.txt", "feature\n");
    qz::testing::write_text_file(git_dir("index.lock"), "");
  }

  testing::GitRepo repo_;
  MergeIntent intent_;
};

// Anything that is neither the target's nor the source's content (nor the
// start of it) stops the recovery before it restores a thing; the stale lock
// is gone all the same, so the user's git works to sort it out.
TEST_F(InterruptedMergeLeftovers, AnotherChangeRefusesWithTheDirtyTreeTextAndRestoresNothing) {
  half_written_merge();
  repo_.write("mine.txt", "edited by the user\n");
  repo_.write("new/b.txt", "not the source's b\n");
  // The source's content and more is not what a killed git leaves.
  repo_.write("shared.txt", "feature\nand the user's line\n");
  auto refused = recover_merge_intent(repo_.path(), intent_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_EQ(refused.error().message, "Commit or discard the destination checkout's uncommitted files before merging.");
  EXPECT_THAT(refused.error().files, ElementsAre("mine.txt", "new/b.txt", "shared.txt"));
  EXPECT_FALSE(std::filesystem::exists(git_dir("index.lock")));
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "new/a.txt"), "a\n");
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "mine.txt"), "edited by the user\n");
  EXPECT_EQ(rev("HEAD"), intent_.target_sha);
}

// A lock some process has open is git at work, whatever its age.
TEST_F(InterruptedMergeLeftovers, AnIndexLockHeldOpenRefusesTheRecovery) {
  half_written_merge();
  const int held = ::open(git_dir("index.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto refused = recover_merge_intent(repo_.path(), intent_);
  ::close(held);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "Git is still working in this checkout. Wait for it to finish, then reconcile the merge again.");
  EXPECT_THAT(refused.error().raw, HasSubstr("index.lock is held open by process " + std::to_string(::getpid())));
  EXPECT_TRUE(std::filesystem::exists(git_dir("index.lock")));
  EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "shared.txt"), "feature\n");
}

// A git killed as its merge began (ORIG_HEAD's lock) or as its commit moved
// the branch (the branch's lock) leaves a lock that would refuse every later
// merge and reset here: nobody holds it, so it goes, and the merge is made.
TEST_F(InterruptedMergeLeftovers, TheRefLocksAKilledMergeLeftGoAndTheMergeIsMade) {
  for (const char* lock : {"ORIG_HEAD.lock", "refs/heads/main.lock"}) {
    SCOPED_TRACE(lock);
    repo_.git("reset -q --hard " + intent_.target_sha);
    qz::testing::write_text_file(git_dir(lock), "");
    auto recovered = recover_merge_intent(repo_.path(), intent_);
    ASSERT_THAT(recovered, IsOk());
    EXPECT_FALSE(std::filesystem::exists(git_dir(lock)));
    EXPECT_EQ(rev("HEAD^1"), intent_.target_sha);
    EXPECT_EQ(rev("HEAD^2"), intent_.source_sha);
  }
  // One held open is a git at work.
  repo_.git("reset -q --hard " + intent_.target_sha);
  qz::testing::write_text_file(git_dir("ORIG_HEAD.lock"), "");
  const int held = ::open(git_dir("ORIG_HEAD.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  auto refused = recover_merge_intent(repo_.path(), intent_);
  ::close(held);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().raw, HasSubstr("ORIG_HEAD.lock is held open by process " + std::to_string(::getpid())));
  EXPECT_TRUE(std::filesystem::exists(git_dir("ORIG_HEAD.lock")));
}

// git writes ORIG_HEAD in place of a link there and locks it beside the
// entry: the stale lock that goes is that one, never a file beside what the
// link names.
TEST_F(InterruptedMergeLeftovers, AStaleLockGoesBesideTheEntryNotBesideWhatALinkThereNames) {
  testing::ScopedTempDir outside;
  qz::testing::write_text_file(outside.path() / "orig", intent_.target_sha + "\n");
  qz::testing::write_text_file(outside.path() / "orig.lock", "the user's\n");
  std::filesystem::create_symlink(outside.path() / "orig", git_dir("ORIG_HEAD"));
  qz::testing::write_text_file(git_dir("ORIG_HEAD.lock"), "");
  auto recovered = recover_merge_intent(repo_.path(), intent_);
  ASSERT_THAT(recovered, IsOk());
  EXPECT_FALSE(std::filesystem::exists(git_dir("ORIG_HEAD.lock")));
  EXPECT_EQ(qz::testing::read_text_file(outside.path() / "orig.lock"), "the user's\n");
  EXPECT_EQ(rev("HEAD^2"), intent_.source_sha);
}

// The half-written files and a merge staged up to its commit are put back
// to the recorded pre-merge revision, and the merge is made again. A git
// killed between creating a file and writing it leaves it empty or holding
// the start of the source's content.
TEST_F(InterruptedMergeLeftovers, APartialMergeIsRolledBackAndMadeAgain) {
  enum class Left { kHalfWritten, kCutInAFile, kStaged };
  for (const Left left : {Left::kHalfWritten, Left::kCutInAFile, Left::kStaged}) {
    SCOPED_TRACE(static_cast<int>(left));
    repo_.git("reset -q --hard " + intent_.target_sha);
    repo_.git("clean -q -fd");
    if (left == Left::kStaged) {
      repo_.git("merge -q --no-ff --no-commit feature");
      ASSERT_TRUE(std::filesystem::exists(git_dir("MERGE_HEAD")));
    } else {
      half_written_merge();
    }
    if (left == Left::kCutInAFile) {
      repo_.write("new/b.txt", "");
      repo_.write("shared.txt", "feat");
    }
    auto recovered = recover_merge_intent(repo_.path(), intent_);
    ASSERT_THAT(recovered, IsOk());
    EXPECT_EQ(rev("HEAD^1"), intent_.target_sha);
    EXPECT_EQ(rev("HEAD^2"), intent_.source_sha);
    EXPECT_FALSE(std::filesystem::exists(git_dir("index.lock")));
    EXPECT_FALSE(std::filesystem::exists(git_dir("MERGE_HEAD")));
    EXPECT_EQ(repo_.git_output("status --porcelain --untracked-files=all"), "");
    EXPECT_EQ(qz::testing::read_text_file(repo_.path() / "shared.txt"), "feature\n");
  }
}

// Merge state that names another source is the user's: left for them.
TEST_F(InterruptedMergeLeftovers, AnotherMergeInProgressIsLeftAlone) {
  repo_.git("switch -q -c other");
  repo_.commit_file("other.txt", "o\n", "other");
  repo_.git("switch -q main");
  repo_.git("merge -q --no-ff --no-commit other");
  const std::string other = rev("other");
  auto refused = recover_merge_intent(repo_.path(), intent_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(rev("MERGE_HEAD"), other);
  EXPECT_TRUE(std::filesystem::exists(repo_.path() / "other.txt"));
}

}  // namespace
}  // namespace qz::git
