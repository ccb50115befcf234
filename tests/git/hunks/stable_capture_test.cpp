#include "git/hunks/stable_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/changes/state_proof.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/user_git_config.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::IsOk;

class StableCaptureTest : public ::testing::TestWithParam<std::string> {
 protected:
  StableCaptureTest() : repo_(GetParam()) {
    repo_.commit_file("notes.txt", "one\n");
    repo_.write("notes.txt", "two, a longer line\n");
  }

  // Every hash of notes.txt (each working-tree read) also changes another
  // file, through a filter of the user's own configuration, and touches
  // notes.txt so that the next read hashes it again: a repository that never
  // holds still.
  void keep_changing() {
    repo_.write(".git/churn.sh", "date +%N >> churn.txt\ntouch notes.txt\ncat\n");
    repo_.write(".gitattributes", "notes.txt filter=churn\n");
    user_config_.set("filter.churn.clean", "sh .git/churn.sh");
  }

  GitRepo repo_;
  testing::UserGitConfig user_config_;
};

TEST_P(StableCaptureTest, AQuietRepositoryGivesTheSecondOfTwoAgreeingReads) {
  auto proof = capture_stable_repository_proof(repo_.path());
  ASSERT_THAT(proof, IsOk());
  EXPECT_EQ(*proof, compute_git_state_proof(repo_.path()).value());

  auto captured = capture_stable_head_and_worktree(repo_.path());
  ASSERT_THAT(captured, IsOk());
  EXPECT_EQ(captured->head, git_stdout_trimmed(repo_.path(), {"rev-parse", "HEAD"}));
  EXPECT_EQ(captured->worktree_tree, proof->working_tree_sha);
}

// Three attempts without two agreeing reads are a refusal, not a guess.
TEST_P(StableCaptureTest, ARepositoryThatKeepsChangingIsRefused) {
  keep_changing();
  auto proof = capture_stable_repository_proof(repo_.path());
  ASSERT_FALSE(proof.has_value());
  EXPECT_EQ(proof.error(), (GitOpError{GitOpErrorKind::kStalePreview,
                                       "The repository kept changing while Git was refreshing. Wait for the current "
                                       "writer to finish, then refresh again.",
                                       "repository proof changed during three consecutive status reads"}));

  auto captured = capture_stable_head_and_worktree(repo_.path());
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error(),
            (GitOpError{GitOpErrorKind::kStalePreview,
                        "The repository kept changing while Quillarbor verified the hunk. Wait for the current writer "
                        "to finish, then refresh Git.",
                        "HEAD or working-tree proof changed during three consecutive verification attempts"}));
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, StableCaptureTest, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
