/*
 * Feeds fixed text to the parsers of git's log and name-status output and checks the numeric
 * limits; no repository is needed. The parsers skip lines they cannot use instead of failing, and
 * the limits turn unusable numbers into defined values.
 */
#include "git/expert/history_readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/expert/ref_comparison.hpp"

namespace qz::git {
namespace {

TEST(ReadCommitSummaries, FieldsInOrderAndLinesWithoutAnIdSkipped) {
  using namespace std::string_literals;
  // Fields are separated by zero bytes and commits by newlines; the s suffix keeps the zero bytes
  // in the string. The date is a literal of its own because "\0" followed by "2026" would be read
  // as a longer octal escape.
  const std::string output = "0123456789abcdef\0p1 p2\0Merge topic\0Ann\0"s + "2026-01-02T03:04:05+00:00\r\n\n"s +
                             "root\0\0first"s;
  const auto commits = read_commit_summaries(output);
  ASSERT_EQ(commits.size(), 2u);
  // The short id is the first ten characters, and the "\r" at the line's end does not reach the
  // date.
  EXPECT_EQ(commits[0], (ExpertCommitSummary{"0123456789abcdef", "0123456789", "Merge topic", "Ann",
                                             "2026-01-02T03:04:05+00:00", {"p1", "p2"}}));
  // An id shorter than ten characters is kept whole, and fields missing at the end come back
  // empty.
  EXPECT_EQ(commits[1], (ExpertCommitSummary{"root", "root", "first", "", "", {}}));
}

TEST(ReadNameStatusFiles, RenamesCopiesAndShortLines) {
  // Renames and copies need two paths, so "R100\tonly.txt" is dropped, as are "D" without a path
  // and the blank line. The new path comes second in the text but first in the result.
  const auto list = read_name_status_files("M\ta.txt\nR100\told.txt\tnew.txt\nR100\tonly.txt\nC075\tx\ty\nD\n  \nA\tb c.txt");
  EXPECT_FALSE(list.truncated);
  EXPECT_EQ(list.files, (std::vector<ExpertFileSummary>{{"M", "a.txt", std::nullopt},
                                                         {"R100", "new.txt", "old.txt"},
                                                         {"C075", "y", "x"},
                                                         {"A", "b c.txt", std::nullopt}}));
}

TEST(ReadNameStatusFiles, CutsAtFiveHundredOnlyWhenMoreFollow) {
  std::string exact;
  for (int i = 0; i < 500; ++i) exact += "A\tf" + std::to_string(i) + "\n";
  EXPECT_FALSE(read_name_status_files(exact).truncated);
  EXPECT_EQ(read_name_status_files(exact).files.size(), 500u);
  const auto over = read_name_status_files(exact + "A\tlast\n");
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.files.size(), 500u);
  // A following line that would be skipped still counts as more.
  EXPECT_TRUE(read_name_status_files(exact + "D\n").truncated);
}

TEST(CommitLimits, EffectiveLimitAndCountWords) {
  // Limits are held between 1 and 200, so 0 still asks for one commit.
  EXPECT_EQ(effective_commit_limit(0), 1u);
  EXPECT_EQ(effective_commit_limit(50), 50u);
  EXPECT_EQ(effective_commit_limit(1000), 200u);
  // One plus sign is accepted. 4294967295 is the largest 32-bit value; one more, or any other
  // unreadable word, gives 0.
  const std::pair<std::string, std::uint32_t> words[] = {
      {"12", 12}, {"+7", 7}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"++1", 0}, {"-1", 0}, {"1x", 0}, {"", 0}};
  for (const auto& [word, count] : words) EXPECT_EQ(read_commit_count_word(word), count) << word;
}

}  // namespace
}  // namespace qz::git
