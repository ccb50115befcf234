#include "git/expert/expert_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "expert_test_support.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

TEST(BuildGitExpertSnapshot, AnEmptyRepositoryHasNoRefsAndNoHead) {
  GitRepo repo;
  const time::ManualClock clock(time::from_unix_millis(1'700'000'000'123));
  auto snapshot = build_git_expert_snapshot(repo.path(), clock);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  EXPECT_EQ(snapshot->captured_at, 1'700'000'000'123u);
  EXPECT_TRUE(snapshot->refs.empty());
  EXPECT_TRUE(snapshot->stashes.empty());
  EXPECT_EQ(snapshot->head_sha, std::nullopt);
  EXPECT_EQ(snapshot->proof.head_sha, std::nullopt);
  EXPECT_EQ(snapshot->branch, "main");
}

// Branches, remote branches (without origin/HEAD) and tags in ref-name
// order; an annotated tag names its tag object and its commit, a
// lightweight one the commit twice, a tag of a tree the tree; stashes by id.
TEST(BuildGitExpertSnapshot, ListsRefsAndStashesOfOneMoment) {
  GitRepo remote("sha256");
  remote.commit_file("a.txt", "a\n");
  GitRepo repo("sha256");
  repo.git("remote add origin " + testing::shell_quote("file://" + remote.path().string()));
  repo.git("fetch -q origin");
  repo.git("remote set-head origin main");
  repo.git("checkout -q -b main origin/main");
  repo.git("branch feature/x");
  repo.git("tag -a -m release v1");
  repo.git("tag light");
  repo.git("tag tree-tag HEAD^{tree}");
  repo.write("a.txt", "stashed\n");
  repo.git("stash push -q -m first");

  const std::string head = testing::git_line(repo, "rev-parse HEAD");
  const std::string tag_object = testing::git_line(repo, "rev-parse v1");
  const std::string tree = testing::git_line(repo, "rev-parse HEAD^{tree}");
  auto snapshot = build_git_expert_snapshot(repo.path());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
  const std::vector<ExpertRefEntry> expected = {
      {ExpertRefKind::kLocalBranch, "feature/x", "refs/heads/feature/x", head, head},
      {ExpertRefKind::kLocalBranch, "main", "refs/heads/main", head, head},
      {ExpertRefKind::kRemoteBranch, "origin/main", "refs/remotes/origin/main", head, head},
      {ExpertRefKind::kTag, "light", "refs/tags/light", head, head},
      {ExpertRefKind::kTag, "tree-tag", "refs/tags/tree-tag", tree, tree},
      {ExpertRefKind::kTag, "v1", "refs/tags/v1", tag_object, head},
  };
  EXPECT_EQ(snapshot->refs, expected);
  EXPECT_EQ(snapshot->head_sha, head);
  EXPECT_EQ(snapshot->branch, "main");
  ASSERT_EQ(snapshot->stashes.size(), 1u);
  EXPECT_EQ(snapshot->stashes[0].oid, testing::git_line(repo, "rev-parse stash@{0}"));
  EXPECT_EQ(snapshot->stashes[0].selector, "stash@{0}");
  EXPECT_EQ(snapshot->stashes[0].message, "On main: first");
  EXPECT_EQ(snapshot->stashes[0].base_oid, head);
  EXPECT_EQ(snapshot->stashes[0].untracked_oid, std::nullopt);
  EXPECT_EQ(snapshot->stashes[0].file_count, 1u);
}

// A writer that commits while every attempt lists the refs: the two
// captures never agree and the third disagreement is stalePreview. The
// runner looks git up on the search path once a process, so the wrapper on
// PATH is met only in a process of its own (a test run earlier in this one
// has already found the real git); the child runs the whole test again, its
// own repository included, and answers in its exit code.
TEST(BuildGitExpertSnapshot, ACommitterRacingEveryAttemptIsStale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ScopedTempDir bin;
  const std::string real_git = testing::git_line(testing::GitRepo(), "--exec-path") + "/git";
  const auto wrapper = bin.path() / "git";
  testing::write_text_file(wrapper, "#!/bin/sh\ncase \" $* \" in *\" for-each-ref --sort=refname \"*) " + real_git +
                                        " commit -q --allow-empty -m race >/dev/null 2>&1;; esac\nexec " + real_git +
                                        " \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");

  EXPECT_EXIT(
      {
        auto snapshot = build_git_expert_snapshot(repo.path());
        const bool stale =
            !snapshot.has_value() && snapshot.error().kind == GitOpErrorKind::kStalePreview &&
            snapshot.error().message ==
                "The repository kept changing while expert Git state was loading. Wait for the current writer, "
                "then refresh." &&
            snapshot.error().raw == "repository proof changed during three snapshot attempts";
        const bool three_commits_raced = testing::git_line(repo, "rev-list --count HEAD") == "4";
        // std::exit runs no destructor of this scope: the child's own
        // folders go here.
        std::filesystem::remove_all(repo.path());
        std::filesystem::remove_all(bin.path());
        std::exit(stale && three_commits_raced ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ParseStashList, ReadsFieldsAndSkipsLinesWithoutIdOrSelector) {
  using namespace std::string_literals;
  const std::string output = "aaa\0stash@{0}\0On main: x\0" "2024-01-01T00:00:00+00:00\0b1 i1 u1 extra\n"s
                             "\0stash@{1}\0no oid\0t\0p\r\n"s
                             "ccc\0stash@{2}\0m\0t\0b3\r\n"s;
  const auto entries = parse_stash_list(output);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].untracked_oid, "u1");
  EXPECT_EQ(entries[0].timestamp, "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(entries[1].selector, "stash@{2}");
  EXPECT_EQ(entries[1].base_oid, "b3");
  EXPECT_EQ(entries[1].index_oid, std::nullopt);
}

}  // namespace
}  // namespace qz::git
