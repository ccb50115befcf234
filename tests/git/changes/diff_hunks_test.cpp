/*
 * Checks how diff text is cut to a size limit and split into hunks that can each be applied alone.
 * The parser tests join a fixed one-file header to hand-written hunk bodies and compare ranges,
 * bytes and error texts. The splitting test also recomputes a parsed hunk's id from its patch,
 * which ties the parser to hunk_identity. The inputs are strings built in the tests, so no
 * repository is needed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/changes/change_diff.hpp"
#include "git/changes/diff_hunks.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::HasError;
using testing::IsOk;

// An expected patch is this header followed by a single hunk, byte for byte. It ends in a newline
// because hunk text is appended straight after it.
const std::string kFileHeader =
    "diff --git a/f.txt b/f.txt\n"
    "index 1111111111111111111111111111111111111111..2222222222222222222222222222222222222222 100644\n"
    "--- a/f.txt\n"
    "+++ b/f.txt\n";

TEST(CapDiffText, LimitIsDecimalAndCutsAtCharacterBoundaries) {
  // The marker comes on top of the limit, so a text cut at 1,000,000 bytes ends up longer than
  // that.
  const std::string marker = "\n\u2026[diff truncated]\u2026";
  auto exact = cap_diff_text(std::string(1'000'000, 'a'));
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.text.size(), 1'000'000u);

  auto over = cap_diff_text(std::string(1'000'001, 'a'));
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.text, std::string(1'000'000, 'a') + marker);

  // "€" (three bytes) at bytes 999,999 to 1,000,001: none of it is kept.
  auto split = cap_diff_text(std::string(999'999, 'a') + "\u20ac" + "tail");
  EXPECT_TRUE(split.truncated);
  EXPECT_EQ(split.text, std::string(999'999, 'a') + marker);
}

TEST(ParseDiffHunks, SplitsHunksWithTheirRangesAndPatches) {
  const std::string first = "@@ -1 +1 @@\n-old\n+new\n";
  // This hunk mixes CRLF and LF lines. Two context lines and one removal give 3 old lines, the two
  // context lines alone give 2 new ones, and the backslash line counts for neither side.
  const std::string second = "@@ -10,3 +10,2 @@ int main() {\r\n context\r\n-gone\r\n context\n\\ No newline at end of file\n";
  auto hunks = parse_diff_hunks(GitChangeArea::kUnstaged, "f.txt", kFileHeader + first + second);
  ASSERT_THAT(hunks, IsOk());
  ASSERT_EQ(hunks->size(), 2u);
  const GitDiffHunk& a = (*hunks)[0];
  EXPECT_EQ(a.header, "@@ -1 +1 @@");
  EXPECT_EQ(a.content, first);
  EXPECT_EQ(a.patch, kFileHeader + first);
  // A range without a comma covers one line, so "-1 +1" reads as start 1 and count 1 on both
  // sides.
  EXPECT_EQ(std::tie(a.old_start, a.old_lines, a.new_start, a.new_lines), std::make_tuple(1u, 1u, 1u, 1u));
  const GitDiffHunk& b = (*hunks)[1];
  // The header drops the carriage return, while content and patch keep it: a patch with altered
  // line endings would no longer match the file.
  EXPECT_EQ(b.header, "@@ -10,3 +10,2 @@ int main() {");
  EXPECT_EQ(b.content, second);
  EXPECT_EQ(b.patch, kFileHeader + second);
  EXPECT_EQ(std::tie(b.old_start, b.old_lines, b.new_start, b.new_lines), std::make_tuple(10u, 3u, 10u, 2u));
  EXPECT_EQ(a.id, hunk_identity(GitChangeArea::kUnstaged, "f.txt", a.patch));
  EXPECT_NE(a.id, b.id);
}

// The identity is what the hunk commands compare with what the interface
// showed: it must be stable across builds and differ per side and path.
TEST(ParseDiffHunks, IdentityIsFixedAndDependsOnSideAndPath) {
  // SHA-256 of "quillarbor-git-hunk-v1\0staged\0\0", computed apart from this code.
  EXPECT_EQ(hunk_identity(GitChangeArea::kStaged, "", ""),
            "2a8b8c897cf4c57465ced36d59079758f066a0de6d82839028c336d123163eaa");
  const std::string patch = kFileHeader + "@@ -1 +1 @@\n-a\n+b\n";
  const auto staged = hunk_identity(GitChangeArea::kStaged, "f.txt", patch);
  EXPECT_EQ(staged.size(), 64u);
  EXPECT_NE(staged, hunk_identity(GitChangeArea::kUnstaged, "f.txt", patch));
  // The two paths differ in case alone, so the path must enter the hash without case folding.
  EXPECT_NE(staged, hunk_identity(GitChangeArea::kStaged, "F.txt", patch));
  EXPECT_EQ(staged, hunk_identity(GitChangeArea::kStaged, "f.txt", patch));
}

TEST(ParseDiffHunks, RefusesWhatCannotBeAppliedAlone) {
  // In the mismatch case the second header promises 2 and 2 lines, but " a" and "-b" make 2 old
  // and 1 new. An empty context line still needs its leading space. 4294967296 is 2^32, one past
  // the largest 32-bit unsigned value, and is refused instead of wrapping to 0.
  const std::tuple<std::string, std::string> cases[] = {
      {kFileHeader, "This diff has no independently applicable text hunks."},
      {"", "This diff has no independently applicable text hunks."},
      {"@@ -1 +1 @@\n-a\n+b\n", "The diff spans an ambiguous number of files."},
      {kFileHeader + "diff --git a/g b/g\n@@ -1 +1 @@\n-a\n+b\n", "The diff spans an ambiguous number of files."},
      {kFileHeader + "@@ -1 +1 @@x\n-a\n+b\n", "unsupported unified-diff hunk header: @@ -1 +1 @@x"},
      {kFileHeader + "@@ -1,a +1 @@\n", "unsupported unified-diff hunk header: @@ -1,a +1 @@"},
      {kFileHeader + "@@ -1 +1 @@\n-a\n+b\n@@ -5,2 +5,2 @@\n a\n-b\n", "hunk range mismatch: expected -2/+2, found -2/+1"},
      {kFileHeader + "@@ -1,3 +1,3 @@\n a\n\n b\n", "the diff contains an unsupported hunk line"},
      {kFileHeader + "@@ -4294967296 +1 @@\n-a\n+b\n", "invalid hunk range: number too large to fit in target type"},
  };
  for (const auto& [diff, reason] : cases) {
    // A diff is refused as a whole: in the mismatch case the first hunk is well formed, yet no
    // hunk is returned.
    EXPECT_THAT(parse_diff_hunks(GitChangeArea::kStaged, "f.txt", diff), HasError(reason)) << diff;
  }
}

}  // namespace
}  // namespace qz::git
