/*
 * Compares two refs of a real repository and checks the counts, the commit list, the file list and
 * the refusals. The commits and files describe what the second ref has gained since the merge
 * base, while ahead and behind count both sides in full. Each ref is passed with the oid it was
 * seen at, and a ref that has moved since then is refused.
 */
#include "git/expert/ref_comparison.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expert_test_support.hpp"
#include "git/expert/expert_guards.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

// Pairs the name with its current oid, so a result that is kept and used after a new commit counts
// as moved.
ExpertRefTarget branch_target(const GitRepo& repo, const std::string& name) {
  return {ExpertRefKind::kLocalBranch, name, testing::git_line(repo, "rev-parse " + name)};
}

// topic forks from main and adds 205 commits (one renames a file); main
// adds one of its own.
class RefComparison : public ::testing::Test {
 protected:
  // The rename leaves the content untouched, which gives the score R100. The other 204 commits are
  // empty, so the rename is the only file change on topic. The "exit 1" makes a failed commit fail
  // the whole loop, which the assertion then sees.
  void SetUp() override {
    repo_.commit_file("old name.txt", "one\ntwo\nthree\nfour\n", "base");
    repo_.git("checkout -q -b topic");
    repo_.git("mv 'old name.txt' 'new name.txt'");
    repo_.git("commit -q -m c1");
    const std::string loop = "cd " + testing::shell_quote(repo_.path().string()) +
                             " && for i in $(seq 2 205); do git commit -q --allow-empty -m c$i || exit 1; done";
    ASSERT_EQ(std::system(loop.c_str()), 0);
    repo_.git("checkout -q main");
    repo_.commit_file("main.txt", "m\n", "main side");
  }

  GitRepo repo_{"sha256"};
};

TEST_F(RefComparison, CapsAtTwoHundredOldestFirst) {
  // The requested 1000 is cut to 200, but ahead still counts all 205.
  auto compared = compare_git_refs(repo_.path(), branch_target(repo_, "main"), branch_target(repo_, "topic"), 1000);
  ASSERT_TRUE(compared.has_value()) << compared.error().message;
  EXPECT_EQ(compared->ahead, 205u);
  EXPECT_EQ(compared->behind, 1u);
  EXPECT_EQ(compared->merge_base_oid, testing::git_line(repo_, "merge-base main topic"));
  ASSERT_EQ(compared->commits.size(), 200u);
  EXPECT_TRUE(compared->commits_truncated);
  // git counts before it reverses: the 201 newest, without the newest.
  EXPECT_EQ(compared->commits.front().subject, "c5");
  EXPECT_EQ(compared->commits.back().subject, "c204");
  // Oldest first means that each commit follows its parent; the first two entries show it.
  EXPECT_EQ(compared->commits[1].parent_oids, std::vector<std::string>{compared->commits[0].oid});
  // main.txt is absent because files are compared from the merge base, not from the tip of main.
  EXPECT_EQ(compared->files, (std::vector<ExpertFileSummary>{{"R100", "new name.txt", "old name.txt"}}));
  EXPECT_FALSE(compared->files_truncated);

  // A limit of 0 works as 1. By the same rule as above, the two newest are c204 and c205, and the
  // newest is left out.
  auto one = compare_git_refs(repo_.path(), branch_target(repo_, "main"), branch_target(repo_, "topic"), 0);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->commits.size(), 1u);
  EXPECT_EQ(one->commits.front().subject, "c204");

  // Exactly the limit is not truncated.
  const ExpertRefTarget fork = {ExpertRefKind::kCommit, compared->merge_base_oid, compared->merge_base_oid};
  // 205 minus 200 gives c5, so exactly five commits, c1 to c5, lie between the fork and this one.
  const std::string c5 = testing::git_line(repo_, "rev-parse topic~200");
  auto exact = compare_git_refs(repo_.path(), fork, {ExpertRefKind::kCommit, c5, c5}, 5);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->commits.size(), 5u);
  EXPECT_FALSE(exact->commits_truncated);
  EXPECT_EQ(exact->commits.back().oid, c5);
}

TEST_F(RefComparison, SelfUnrelatedAndMovedRefs) {
  const ExpertRefTarget main = branch_target(repo_, "main");
  // A ref compared with itself is a valid, empty result rather than an error.
  auto self = compare_git_refs(repo_.path(), main, main, 10);
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->merge_base_oid, main.oid);
  EXPECT_EQ(self->ahead + self->behind, 0u);
  EXPECT_TRUE(self->commits.empty() && self->files.empty());

  // An orphan branch starts without a parent, so it has no merge base with main.
  repo_.git("checkout -q --orphan lonely");
  repo_.commit_file("l.txt", "l\n", "lonely root");
  auto unrelated = compare_git_refs(repo_.path(), main, branch_target(repo_, "lonely"), 10);
  ASSERT_FALSE(unrelated.has_value());
  EXPECT_EQ(unrelated.error().message, "The selected refs do not share comparable history.");

  repo_.git("checkout -q main");
  // Captured before the next commit, so the name still resolves but to another oid than the one
  // given.
  const ExpertRefTarget seen = branch_target(repo_, "main");
  repo_.commit_file("later.txt", "x\n");
  auto moved = compare_git_refs(repo_.path(), seen, branch_target(repo_, "topic"), 10);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), stale_review_error("selected Git ref"));
}

}  // namespace
}  // namespace qz::git
