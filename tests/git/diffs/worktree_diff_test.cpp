/*
 * Checks two readers that answer with plain values rather than errors. read_worktree_diff compares
 * a linked worktree with the project repository, folding committed, uncommitted and untracked
 * changes into one entry per file. read_commit_stat gives line counts for one commit, with a
 * capped file list and uncapped totals. Bad input to either, such as a folder outside git or an
 * unknown commit, gives an empty result.
 */
#include "git/diffs/worktree_diff.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "git/diffs/commit_stat.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

// Starts each test with one commit of a.txt and a linked worktree at that commit on the branch
// "session". The worktree sits in a temporary folder of its own, so its files never show up as
// untracked in the main checkout.
class WorktreeDiff : public ::testing::TestWithParam<std::string> {
 protected:
  // The commit has to come before the worktree is added, because the new branch starts from the
  // commit at HEAD.
  void SetUp() override {
    repo_ = std::make_unique<GitRepo>(GetParam());
    repo_->commit_file("a.txt", "one\n", "base");
    worktree_ = std::filesystem::path(dir_.path()) / "wt";
    repo_->git("worktree add -q -b session " + testing::shell_quote(worktree_.string()));
  }
  testing::ScopedTempDir dir_;
  std::unique_ptr<GitRepo> repo_;
  std::filesystem::path worktree_;
};

// A worktree that has not moved gives no files and the project HEAD as base.
TEST_P(WorktreeDiff, UnmovedWorktreeHasNoFiles) {
  const auto result = read_worktree_diff(repo_->path(), worktree_);
  ASSERT_TRUE(result.base_sha.has_value());
  // Hex digits of an object id: 40 for SHA-1, 64 for SHA-256.
  EXPECT_EQ(result.base_sha->size(), GetParam() == "sha1" ? 40u : 64u);
  EXPECT_TRUE(result.files.empty());
  EXPECT_FALSE(result.truncated);
}

// Committed and uncommitted edits and untracked files, each listed once,
// with both sides; a link shows its target text, a file reached through a
// link leading outside the worktree has no new side.
TEST_P(WorktreeDiff, CommittedUncommittedUntrackedAndLinks) {
  // Runs git inside the worktree, whereas repo_->git works on the main repository. The ASSERT
  // leaves only the lambda: a failed command marks the test as failed, but the lines after the
  // call still run.
  const auto run = [&](const std::string& args) {
    ASSERT_EQ(std::system(("cd " + testing::shell_quote(worktree_.string()) + " && git " + args +
                           " >/dev/null 2>&1").c_str()),
              0);
  };
  // a.txt goes from "one" (base) to "two" (committed) to "three" (uncommitted). The result must
  // join the ends, one to three, without the middle version. Each temporary stream closes at the
  // end of its statement, so the text is on disk before git runs.
  std::ofstream(worktree_ / "a.txt") << "two\n";
  run("commit -qam edit");
  std::ofstream(worktree_ / "a.txt") << "three\n";
  std::ofstream(worktree_ / "new é.txt") << "fresh\n";
  std::filesystem::create_symlink("a.txt", worktree_ / "link");
  testing::ScopedTempDir outside;
  std::ofstream(outside.path() / "secret.txt") << "secret\n";
  std::filesystem::create_directory_symlink(outside.path(), worktree_ / "out");
  // Staging "out" makes it a tracked link, while "link" stays untracked, so both ways of finding a
  // link are covered.
  run("add out");

  const auto result = read_worktree_diff(repo_->path(), worktree_);
  std::map<std::string, GitDiffFile> by_path;
  // The map would hide a path listed twice, because the later entry replaces the earlier. The size
  // check on result.files at the end catches that: a.txt, new é.txt, link and out make 4.
  for (const auto& file : result.files) by_path[file.path] = file;
  ASSERT_EQ(by_path.count("a.txt"), 1u);
  EXPECT_EQ(by_path["a.txt"].status, "M");
  EXPECT_EQ(by_path["a.txt"].old_content, "one\n");
  EXPECT_EQ(by_path["a.txt"].new_content, "three\n");
  EXPECT_EQ(by_path["new é.txt"].status, "A");
  EXPECT_EQ(by_path["new é.txt"].new_content, "fresh\n");
  EXPECT_EQ(by_path["link"].new_content, "a.txt");
  // "out" is a tracked link to a folder outside: its own new side is the link text.
  EXPECT_EQ(by_path["out"].new_content, outside.path().string());
  EXPECT_EQ(result.files.size(), 4u);
}

// A large new file shows its first 200,000 bytes, marked cut.
TEST_P(WorktreeDiff, LargeNewSideIsCut) {
  std::ofstream(worktree_ / "big.txt") << std::string(300'000, 'z');
  const auto result = read_worktree_diff(repo_->path(), worktree_);
  ASSERT_EQ(result.files.size(), 1u);
  // The cut is reported on the file, not on the result: the list itself is whole, so
  // result.truncated stays false.
  EXPECT_EQ(result.files[0].new_content.size(), kMaxDiffSideBytes);
  EXPECT_TRUE(result.files[0].truncated);
  EXPECT_FALSE(result.truncated);
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, WorktreeDiff, ::testing::Values("sha1", "sha256"));

TEST(WorktreeDiffOutside, NotARepositoryGivesTheEmptyResult) {
  testing::ScopedTempDir outside;
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  // Either argument may be the folder outside git; both orders give a result without a base.
  EXPECT_FALSE(read_worktree_diff(outside.path(), repo.path()).base_sha.has_value());
  EXPECT_FALSE(read_worktree_diff(repo.path(), outside.path()).base_sha.has_value());
}

TEST(CommitStat, FiftyListedAllCounted) {
  GitRepo repo;
  repo.commit_file("seed.txt", "s\n");
  for (int i = 0; i < 60; ++i) repo.write(fmt::format("f{:02}.txt", i), "a\nb\n");
  repo.git("add -A");
  repo.git("commit -q -m many");
  // The spaces around HEAD must not stop it from resolving. The totals cover all 60 files of two
  // lines, 60 * 2 = 120, where the 50 listed ones alone would give 100.
  const auto stat = read_commit_stat(repo.path(), " HEAD ");
  EXPECT_EQ(stat.files.size(), 50u);
  EXPECT_EQ(stat.total_files, 60u);
  EXPECT_EQ(stat.insertions, 120u);
  EXPECT_EQ(stat.deletions, 0u);
}

TEST(CommitStat, RenamesBinariesAndUnknownCommits) {
  GitRepo repo("sha256");
  repo.commit_file("src/old/f.rs", "1\n2\n3\n4\n5\n6\n7\n8\n", "seed");
  // The explicit length 2 keeps the leading zero byte; built from the bare literal, the string
  // would be empty.
  repo.commit_file("img.bin", std::string("\0\1", 2), "binary");
  repo.git("mv src/old src/new");
  repo.write("src/new/f.rs", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  repo.git("add -A");
  repo.git("commit -q -m rename");
  auto stat = read_commit_stat(repo.path(), "HEAD");
  ASSERT_EQ(stat.files.size(), 1u);
  // The move plus one added line is a single entry under the new path with 1 insertion. Without
  // rename detection it would be a deletion of 8 lines and an addition of 9.
  EXPECT_EQ(stat.files[0], (CommitStatFile{"src/new/f.rs", 1, 0, false}));
  stat = read_commit_stat(repo.path(), "HEAD~1");
  ASSERT_EQ(stat.files.size(), 1u);
  // A binary file has no line counts, so both are nullopt rather than 0. It still counts as a file
  // but adds nothing to the insertions.
  EXPECT_EQ(stat.files[0], (CommitStatFile{"img.bin", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(stat.total_files, 1u);
  EXPECT_EQ(stat.insertions, 0u);

  // Empty, blank, unknown and option-like names all end in the empty result. Had git taken the
  // last one as an option, it would have created a file named x, which the check after the loop
  // rules out.
  for (const std::string hash : {"", "  ", "nope", "--output=x"}) {
    SCOPED_TRACE(hash);
    const auto empty = read_commit_stat(repo.path(), hash);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.total_files, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "x"));
}

}  // namespace
}  // namespace qz::git
