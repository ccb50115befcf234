/*
 * Exercises diff reading at two levels. Raw text goes straight to decode_diff_text, which flags
 * binary content and cuts long text. Commit and branch reads run against scratch repositories,
 * where each test makes its commits first and then compares the returned status, contents, base or
 * error. A commit read answers an option-like hash with an empty file list, while a branch read
 * returns either a diff or an error with a kind.
 */
#include "git/diffs/git_diff_result.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::IsOk;

TEST(DecodeDiffText, BinaryProbeAndCut) {
  std::string nul_at_8000(8'000, 'a');
  // Index 7'999 is the 8,000th byte, the last one the binary probe looks at; a NUL at index 8'000
  // no longer counts.
  nul_at_8000[7'999] = '\0';
  EXPECT_TRUE(decode_diff_text(nul_at_8000).binary);
  std::string nul_at_8001(8'001, 'a');
  nul_at_8001[8'000] = '\0';
  EXPECT_FALSE(decode_diff_text(nul_at_8001).binary);

  EXPECT_FALSE(decode_diff_text(std::string(200'000, 'x')).truncated);
  // One byte of room is left for a two-byte character: 199,999 + 2 = 200,001 bytes. A cut at
  // 200,000 would split it, so the text ends before it, at 199,999.
  std::string straddling = std::string(199'999, 'x') + "\xc3\xa9";
  const auto cut = decode_diff_text(straddling);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.content.size(), 199'999u);
}

class CommitDiff : public ::testing::TestWithParam<std::string> {};

TEST_P(CommitDiff, RootCommitAgainstTheEmptyTreeThenChanges) {
  GitRepo repo(GetParam());
  repo.commit_file("a.txt", "one\n", "root");
  auto root = read_commit_diff(repo.path(), "HEAD");
  EXPECT_EQ(root.base_sha, std::nullopt);
  ASSERT_EQ(root.files.size(), 1u);
  EXPECT_EQ(root.files[0].status, "A");
  EXPECT_EQ(root.files[0].new_content, "one\n");

  repo.commit_file("a.txt", "two\n", "second");
  auto second = read_commit_diff(repo.path(), " HEAD ");
  ASSERT_TRUE(second.base_sha.has_value());
  ASSERT_EQ(second.files.size(), 1u);
  EXPECT_EQ(second.files[0].old_content, "one\n");
  EXPECT_EQ(second.files[0].new_content, "two\n");
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, CommitDiff, ::testing::Values("sha1", "sha256"));

TEST(CommitDiffHash, OptionLikeHashRunsNothing) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  // Git would create this file if the hash reached it as an --output option.
  const auto marker = repo.path() / "ran";
  const auto result = read_commit_diff(repo.path(), "--output=" + marker.string());
  EXPECT_TRUE(result.files.empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(read_commit_diff(repo.path(), "--upload-pack=x").files.empty());
}

TEST(CommitDiffLimit, FiftyFilesThenTruncated) {
  GitRepo repo;
  repo.commit_file("seed.txt", "s\n");
  // The 51 new files go into one commit, one past the limit; seed.txt belongs to the commit before
  // it and is not counted.
  for (int i = 0; i < 51; ++i) repo.write("f" + std::to_string(i) + ".txt", "x\n");
  repo.git("add -A");
  repo.git("commit -q -m many");
  const auto result = read_commit_diff(repo.path(), "HEAD");
  EXPECT_EQ(result.files.size(), 50u);
  EXPECT_TRUE(result.truncated);
}

TEST(BranchDiff, AgainstHeadAndErrors) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  repo.git("checkout -q -b fix");
  repo.git("mv a.txt b.txt");
  repo.git("commit -q -m rename");
  repo.git("checkout -q main");
  auto diff = read_branch_diff(repo.path(), "fix", std::nullopt);
  ASSERT_THAT(diff, IsOk());
  ASSERT_EQ(diff->files.size(), 1u);
  EXPECT_EQ(diff->files[0].status, "R");
  EXPECT_EQ(diff->files[0].old_content, "one\n") << "read at the old path";

  auto gone = read_branch_diff(repo.path(), "nope", std::nullopt);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, GitOpErrorKind::kBranchNotFound);
  EXPECT_EQ(gone.error().message, "The proposed-fix branch 'nope' no longer exists.");
  auto base = read_branch_diff(repo.path(), "fix", "missing");
  ASSERT_FALSE(base.has_value());
  EXPECT_EQ(base.error().message, "The merge target 'missing' no longer exists.");
  EXPECT_EQ(json::encode(base.error()).find("kind")->as_string()->c_str(), std::string("branchNotFound"));
  testing::ScopedTempDir plain;
  EXPECT_EQ(read_branch_diff(plain.path(), "fix", std::nullopt).error().kind, GitOpErrorKind::kNotARepo);
}

}  // namespace
}  // namespace qz::git
