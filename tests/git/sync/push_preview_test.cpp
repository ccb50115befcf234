#include "git/sync/push_preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

TEST(PushPreview, CountsAheadAndBehindTheUpstreamOfAFileRemote) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir bare;
  repo.git("init -q --bare " + testing::shell_quote(bare.path().string()));
  repo.git("remote add origin " + testing::shell_quote("file://" + bare.path().string()));
  auto unpublished = read_push_preview(repo.path());
  EXPECT_TRUE(unpublished.remote_exists);
  EXPECT_FALSE(unpublished.has_upstream);
  EXPECT_EQ(unpublished.remote_name, "origin");
  EXPECT_EQ(unpublished.last_fetch_at, std::nullopt);

  repo.git("push -q -u origin main");
  repo.commit_file("b.txt", "b\n");
  repo.commit_file("c.txt", "c\n");
  // The remote gains a commit the checkout has not seen: the push would be refused.
  repo.git("push -q origin HEAD:refs/heads/main");
  repo.git("reset -q --hard HEAD~1");
  repo.git("commit -q --allow-empty -m local");
  repo.git("fetch -q origin");
  auto diverged = read_push_preview(repo.path());
  EXPECT_EQ(diverged.current_branch, "main");
  EXPECT_EQ(diverged.upstream_name, "origin/main");
  EXPECT_TRUE(diverged.has_upstream);
  EXPECT_EQ(diverged.ahead, 1u);
  EXPECT_EQ(diverged.behind, 1u);
  EXPECT_TRUE(diverged.would_reject);
  EXPECT_TRUE(diverged.last_fetch_at.has_value());
}

TEST(PushPreview, OutsideARepositoryEverythingIsAbsent) {
  testing::ScopedTempDir plain;
  auto preview = read_push_preview(plain.path());
  EXPECT_FALSE(preview.remote_exists);
  EXPECT_EQ(preview.current_branch, std::nullopt);
  EXPECT_EQ(preview.remote_name, std::nullopt);
  EXPECT_EQ(preview.ahead, 0u);
  EXPECT_FALSE(preview.would_reject);
}

TEST(PushPreview, SeveralRemotesWithoutOriginOrBranchRemoteChooseNone) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.git("remote add one file:///nowhere/one");
  repo.git("remote add two file:///nowhere/two");
  EXPECT_EQ(read_push_preview(repo.path()).remote_name, std::nullopt);
  EXPECT_EQ(resolve_default_remote(repo.path()).error().kind, GitOpErrorKind::kNoUpstream);
  repo.git("config branch.main.remote two");
  EXPECT_EQ(read_push_preview(repo.path()).remote_name, "two");
}

}  // namespace
}  // namespace qz::git
