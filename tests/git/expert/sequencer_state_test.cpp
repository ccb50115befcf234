#include "git/expert/sequencer_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "expert_test_support.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "git/digest/sha256_digest.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

// main and topic both change conflict.txt; topic has three commits.
void make_diverged_branches(GitRepo& repo) {
  repo.commit_file("conflict.txt", "base\n", "base");
  repo.git("checkout -q -b topic");
  repo.commit_file("conflict.txt", "topic\n", "topic one");
  repo.commit_file("two.txt", "2\n", "topic two");
  repo.commit_file("three.txt", "3\n", "topic three");
  repo.git("checkout -q main");
  repo.commit_file("conflict.txt", "main\n", "main side");
}

TEST(ReadGitSequencerState, NothingInProgressIsTheEmptyState) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir plain;
  for (const auto& folder : {repo.path(), plain.path()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_THAT(read_git_sequencer_state(folder), testing::HasValue(GitSequencerState{}));
  }
  EXPECT_THAT(require_no_history_operation(repo.path()), testing::IsOk());
}

// A conflicted cherry-pick is described and sealed; the history guard
// refuses another operation naming the conflicted path.
TEST(ReadGitSequencerState, ConflictedCherryPickIsSealed) {
  GitRepo repo("sha256");
  make_diverged_branches(repo);
  const std::string picked = testing::git_line(repo, "rev-parse topic~2");
  ASSERT_NE(std::system(("cd " + testing::shell_quote(repo.path().string()) +
                         " && git cherry-pick " + picked + " >/dev/null 2>&1").c_str()),
            0);

  auto state = read_git_sequencer_state(repo.path());
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_TRUE(state->in_progress);
  EXPECT_EQ(state->kind, GitSequencerKind::kCherryPick);
  EXPECT_EQ(state->conflicted_files, std::vector<std::string>{"conflict.txt"});
  EXPECT_EQ(state->remaining_steps, 0u);
  ASSERT_TRUE(state->proof.has_value());
  EXPECT_EQ(state->proof->target_oid, picked);
  EXPECT_EQ(state->proof->branch, "main");
  EXPECT_TRUE(state->proof->state.index_tree_sha.starts_with("unmerged:"));
  EXPECT_EQ(state->proof->metadata_sha256.size(), 64u);

  // Read again unchanged: the same seal. Editing MERGE_MSG changes it.
  EXPECT_THAT(read_git_sequencer_state(repo.path()), testing::HasValue(*state));
  repo.write(".git/MERGE_MSG", "edited\n");
  auto edited = read_git_sequencer_state(repo.path());
  ASSERT_TRUE(edited.has_value());
  EXPECT_NE(edited->proof->metadata_sha256, state->proof->metadata_sha256);

  auto guard = require_no_history_operation(repo.path());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind, GitOpErrorKind::kMergeConflict);
  EXPECT_EQ(guard.error().message, "Finish or abort the current Git history operation before starting another one.");
  EXPECT_EQ(guard.error().raw, "active sequencer: Some(CherryPick)");
  EXPECT_EQ(guard.error().files, std::vector<std::string>{"conflict.txt"});
}

// A rebase stopped at its first pick: HEAD is detached, so the branch comes
// from head-name; the todo list counts the picks left; a cherry-pick file
// beside it does not change the kind.
TEST(ReadGitSequencerState, StoppedRebaseWinsOverCherryPick) {
  GitRepo repo;
  make_diverged_branches(repo);
  repo.git("checkout -q topic");
  ASSERT_NE(std::system(("cd " + testing::shell_quote(repo.path().string()) +
                         " && git rebase --merge main >/dev/null 2>&1").c_str()),
            0);
  const std::string onto = testing::git_line(repo, "rev-parse main");
  const std::string original = testing::git_line(repo, "rev-parse topic");
  repo.write(".git/CHERRY_PICK_HEAD", onto + "\n");

  auto state = read_git_sequencer_state(repo.path());
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ(state->kind, GitSequencerKind::kRebase);
  EXPECT_EQ(state->remaining_steps, 2u);
  EXPECT_EQ(state->conflicted_files, std::vector<std::string>{"conflict.txt"});
  ASSERT_TRUE(state->proof.has_value());
  EXPECT_EQ(state->proof->branch, "topic");
  EXPECT_EQ(state->proof->target_oid, onto);
  EXPECT_EQ(state->proof->original_head_sha, original);

  auto guard = require_no_history_operation(repo.path());
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().raw, "active sequencer: Some(Rebase)");

  // Any file under rebase-merge is part of the seal; a FIFO there is an
  // error at once instead of a read that never ends.
  repo.write(".git/rebase-merge/extra", "x");
  auto changed = read_git_sequencer_state(repo.path());
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed->proof->metadata_sha256, state->proof->metadata_sha256);
  ASSERT_EQ(::mkfifo((repo.path() / ".git" / "rebase-merge" / "pipe").c_str(), 0600), 0);
  auto blocked = read_git_sequencer_state(repo.path());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "Couldn't fingerprint Git's in-progress operation state.");
}

// Paths inside the git folder are named relative to it, then each file's
// length (little-endian) and bytes; folders in byte order; a missing path adds nothing.
TEST(FingerprintGitPath, NamesRelativePathsLengthsAndContent) {
  testing::ScopedTempDir git_dir;
  std::filesystem::create_directories(git_dir.path() / "rebase-merge");
  testing::write_text_file(git_dir.path() / "rebase-merge" / "b", "xy");
  testing::write_text_file(git_dir.path() / "rebase-merge" / "a", "");
  Sha256Digest digest;
  ASSERT_TRUE(fingerprint_git_path(git_dir.path() / ".", git_dir.path() / "rebase-merge", digest).has_value());
  ASSERT_TRUE(fingerprint_git_path(git_dir.path(), git_dir.path() / "missing", digest).has_value());
  using namespace std::string_literals;
  Sha256Digest expected;
  expected.update("rebase-merge"s + "rebase-merge/a" + std::string(8, '\0') + "rebase-merge/b" + "\x02"s +
                  std::string(7, '\0') + "xy");
  EXPECT_EQ(digest.hex(), expected.hex());
}

TEST(CountRemainingSteps, CountsNonBlankNonCommentLines) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"", 0},
      {"pick a one\npick b two\n", 2},
      {"# comment\n\n   \npick a one\r\n  # indented comment\nexec true", 2},
  };
  for (const auto& [todo, steps] : cases) {
    SCOPED_TRACE(todo);
    EXPECT_EQ(count_remaining_steps(todo), steps);
  }
}

}  // namespace
}  // namespace qz::git
