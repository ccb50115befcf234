/*
 * Checks the evidence read for handing a branch over to its base: the commits on the source that
 * the base lacks, newest first, with both head ids and a flag for a shortened list. The source
 * worktree must have the named branch checked out and the base must be a local branch; otherwise
 * the read fails with a message for that step. A helper builds a long history quickly so that the
 * limits can be tried at their edges.
 */
#include "git/evidence/merge_handover_evidence.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;

// `count` empty commits on "feature" on top of main, made in one fast-import.
void add_feature_commits(const GitRepo& repo, int count) {
  // Builds the whole history as one fast-import stream, which takes a single git process instead
  // of one per commit. For i = 3 it writes mark :3, a time of 1700000003, the message "c3" and the
  // parent :2.
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    stream += fmt::format("commit refs/heads/feature\nmark :{}\ncommitter T <t@example.invalid> {} +0000\n", i,
                          1'700'000'000 + i);
    // The data line must state the exact byte count of the message: 2 for "c1", 4 for "c501".
    const auto message = fmt::format("c{}", i);
    stream += fmt::format("data {}\n{}\n", message.size(), message);
    // The first commit hangs on main, each later one on the mark before it, which gives one
    // straight line.
    stream += i == 1 ? std::string("from refs/heads/main\n\n") : fmt::format("from :{}\n\n", i - 1);
  }
  // Kept inside .git so that the stream does not appear as an untracked file.
  std::ofstream(repo.path() / ".git" / "stream") << stream;
  repo.git("fast-import --quiet < .git/stream");
  // The import moves only the ref. The reader wants the worktree to be on the source branch, so it
  // is checked out here.
  repo.git("checkout -q feature");
}

class HandoverEvidence : public ::testing::TestWithParam<std::string> {};

// Asking git for one commit past the limit tells "exactly the limit" from
// "more than the limit"; the limit is read as 1..500.
TEST_P(HandoverEvidence, LimitPlusOneTruncation) {
  GitRepo repo(GetParam());
  repo.commit_file("a.txt", "one\n", "base");
  // 501 is one more than the highest limit, so even the 500 case has a commit left over and must
  // report truncation.
  add_feature_commits(repo, 501);
  const struct {
    std::uint32_t max_commits;
    std::size_t listed;
    bool truncated;
  } cases[] = {{0, 1, true}, {3, 3, true}, {500, 500, true}, {100'000, 500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_commits);
    auto evidence = read_merge_handover_git_evidence(repo.path(), "feature", "main", c.max_commits);
    ASSERT_THAT(evidence, IsOk());
    EXPECT_EQ(evidence->commits.size(), c.listed);
    EXPECT_EQ(evidence->commits_truncated, c.truncated);
    // Newest first: the front entry is the last commit imported, which is also the head of the
    // branch.
    EXPECT_EQ(evidence->commits.front().message, "c501");
    EXPECT_EQ(evidence->commits.front().hash, evidence->source_head_sha);
    EXPECT_EQ(evidence->commits.front().hash.size(), GetParam() == "sha1" ? 40u : 64u);
  }
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, HandoverEvidence, ::testing::Values("sha1", "sha256"));

TEST(HandoverEvidenceRange, ExactlyTheLimitAndTheEmptyRange) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n", "base");
  repo.git("checkout -q -b feature");
  // The branch has no commits of its own yet. That is a valid empty answer with equal heads, not
  // an error.
  auto empty = read_merge_handover_git_evidence(repo.path(), "feature", "main", 5);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->commits.empty());
  EXPECT_FALSE(empty->commits_truncated);
  EXPECT_EQ(empty->source_head_sha, empty->base_head_sha);

  repo.commit_file("b.txt", "b\n", "über subject");
  repo.commit_file("c.txt", "c\n", "second");
  // Two commits with a limit of 2: the extra third one is asked for but does not exist, so the
  // list is complete. Index 1 is the older commit.
  auto exact = read_merge_handover_git_evidence(repo.path(), "feature", "main", 2);
  ASSERT_THAT(exact, IsOk());
  ASSERT_EQ(exact->commits.size(), 2u);
  EXPECT_FALSE(exact->commits_truncated);
  EXPECT_EQ(exact->commits[1].message, "über subject");
  EXPECT_EQ(exact->commits[1].author, "Tester");
}

TEST(HandoverEvidenceRefusals, EachStepHasItsMessage) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n", "base");
  // Creates the branch without switching to it, so the worktree stays on main and asking for
  // "feature" reports the move.
  repo.git("branch feature");
  // Makes a remote-tracking ref without needing a remote. Git could resolve the short name
  // origin/release, yet it is refused as a base.
  repo.git("update-ref refs/remotes/origin/release HEAD");
  testing::ScopedTempDir outside;
  EXPECT_THAT(read_merge_handover_git_evidence(outside.path(), "main", "main", 5),
              HasError("The source worktree is no longer a Git repository"));
  EXPECT_THAT(read_merge_handover_git_evidence(repo.path(), "feature", "main", 5),
              HasError("The source worktree moved from feature to main"));
  EXPECT_THAT(read_merge_handover_git_evidence(repo.path(), "main", "origin/release", 5),
              HasError("The base branch origin/release cannot be resolved"));
  // A name that looks like an option gets the same answer as a branch that does not exist.
  EXPECT_THAT(read_merge_handover_git_evidence(repo.path(), "main", "--upload-pack=x", 5),
              HasError("The base branch --upload-pack=x cannot be resolved"));
  // Detached on the very commit the branch names still refuses.
  repo.git("checkout -q --detach main");
  // HEAD still equals main's commit, so the refusal depends on the checked-out branch name and not
  // on the commit id.
  EXPECT_THAT(read_merge_handover_git_evidence(repo.path(), "main", "main", 5),
              HasError("The source worktree is detached from its session branch"));
}

}  // namespace
}  // namespace qz::git
