#include "git/branches/branch_list.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace qz::git {
namespace {

TEST(BranchList, BranchesWithUpstreamCounts) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "1\n");
  repo.git("checkout -q -b feature");
  repo.commit_file("b.txt", "feature\n");
  repo.git("checkout -q main");
  repo.commit_file("a.txt", "2\n");
  repo.git("checkout -q feature");
  repo.git("branch -q --set-upstream-to=main feature");

  const auto branches = read_branch_list(repo.path());
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_EQ(branches[0].name, "feature");
  EXPECT_TRUE(branches[0].is_current);
  EXPECT_EQ(branches[0].upstream, "main");
  EXPECT_EQ(branches[0].ahead, 1u);
  EXPECT_EQ(branches[0].behind, 1u);
  EXPECT_EQ(branches[1].name, "main");
  EXPECT_FALSE(branches[1].is_current);

  const auto upstream = read_upstream_status(repo.path());
  EXPECT_TRUE(upstream.has_upstream);
  EXPECT_EQ(upstream.upstream_name, "main");
  EXPECT_EQ(upstream.ahead, 1u);
  EXPECT_EQ(upstream.behind, 1u);
  EXPECT_FALSE(upstream.remote_exists);

  testing::ScopedTempDir plain;
  EXPECT_TRUE(read_branch_list(plain.path()).empty());
  EXPECT_FALSE(read_upstream_status(plain.path()).has_upstream);
}

}  // namespace
}  // namespace qz::git
