/*
 * Reads branches from real temporary repositories and compares them with the state the git
 * commands set up. One test covers the short list and the upstream status of two branches that
 * have moved apart. The other uses a clone with a linked worktree to cover the detailed list, its
 * order and its JSON form. Both end with a plain folder, for which the readers give an empty
 * answer instead of failing.
 */
#include "git/branches/branch_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/json/codec.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

// The two branches share the first commit and then get one commit each, so feature is 1 ahead of
// main and 1 behind it.
TEST(BranchList, BranchesWithUpstreamCounts) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "1\n");
  repo.git("checkout -q -b feature");
  repo.commit_file("b.txt", "feature\n");
  repo.git("checkout -q main");
  repo.commit_file("a.txt", "2\n");
  repo.git("checkout -q feature");
  // The upstream is a local branch, which needs no remote; that is why has_upstream is true below
  // while remote_exists is false.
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


// Newest commit first; each local branch names the worktree that has it
// checked out (the main one flagged); remote-tracking entries carry no
// upstream or checkout, and a remote's HEAD is never listed.
TEST(BranchDetails, NewestFirstWithTheirCheckouts) {
  testing::GitRepo origin;
  origin.commit_file("a.txt", "1\n");
  testing::ScopedTempDir clone_parent;
  const auto clone = clone_parent.path() / "clone";
  origin.git("clone -q " + testing::shell_quote(origin.path().string()) + " " +
             testing::shell_quote(clone.string()));
  // The assertion sits in a lambda, so a failing command ends that lambda and not the test; the
  // arguments are printed to show which step failed.
  const auto run = [&](const std::string& args) {
    ASSERT_EQ(std::system(("cd " + testing::shell_quote(clone.string()) + " && git " + args + " >/dev/null 2>&1").c_str()),
              0)
        << args;
  };
  // A clone does not take over the origin's local configuration, so the identity for the commit
  // below is set again.
  run("config user.email t@example.invalid");
  run("config user.name T");
  run("branch feature");
  testing::ScopedTempDir linked_parent;
  // The expected path is resolved first because git reports worktrees by their real path, and a
  // temporary folder may lie behind a symlink. The parent is resolved since "feature" does not
  // exist yet.
  const auto linked = std::filesystem::canonical(linked_parent.path()) / "feature";
  run("worktree add -q " + testing::shell_quote(linked.string()) + " feature");
  // A commit on main whose committer date is the newest of all.
  ASSERT_EQ(::setenv("GIT_COMMITTER_DATE", "2030-01-01T00:00:00Z", 1), 0);
  // The commit takes its date from the environment, which the shell started by run inherits.
  // Signing is off so that a user's own git settings cannot ask for a key. Being empty, it changes
  // no file but puts main 1 ahead of origin/main.
  run("-c commit.gpgsign=false commit -q --allow-empty -m newer");
  ::unsetenv("GIT_COMMITTER_DATE");

  const auto details = read_branch_details(clone);
  // The three are main, feature and origin/main.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0].name, "main");
  EXPECT_TRUE(details[0].is_current);
  EXPECT_EQ(details[0].upstream, "origin/main");
  EXPECT_EQ(details[0].ahead, 1u);
  EXPECT_EQ(details[0].checked_out_in, std::filesystem::canonical(clone).string());
  EXPECT_TRUE(details[0].is_main_checkout);
  ASSERT_TRUE(details[0].last_commit_ts.has_value());
  EXPECT_NE(details[0].last_commit_ts->find('T'), std::string::npos);

  // Looked up by name, because feature and origin/main point at the same commit and their order is
  // therefore not tested.
  const auto feature = std::ranges::find(details, "feature", &BranchDetail::name);
  ASSERT_NE(feature, details.end());
  EXPECT_EQ(feature->checked_out_in, linked.string());
  EXPECT_FALSE(feature->is_main_checkout);
  EXPECT_FALSE(feature->is_current);

  const auto remote = std::ranges::find(details, "origin/main", &BranchDetail::name);
  ASSERT_NE(remote, details.end());
  EXPECT_TRUE(remote->is_remote);
  EXPECT_EQ(remote->upstream, std::nullopt);
  EXPECT_EQ(remote->checked_out_in, std::nullopt);
  // The text comparison also pins the order of the keys, and that missing values are written as
  // null instead of being left out.
  const std::string json = json::encode_text(*remote);
  EXPECT_THAT(json, ::testing::StartsWith(R"({"name":"origin/main","isCurrent":false,"isRemote":true,)"
                                          R"("upstream":null,"ahead":0,"behind":0,"tip":")"));
  EXPECT_THAT(json, ::testing::EndsWith(R"("checkedOutIn":null,"isMainCheckout":false})"));

  testing::ScopedTempDir plain;
  EXPECT_TRUE(read_branch_details(plain.path()).empty());
}

}  // namespace
}  // namespace qz::git
