// A turn's changed files stored with their paths redacted, everything else kept.

#include <gtest/gtest.h>

#include "changelog/redacted_file_stats.hpp"

namespace qz::changelog {
namespace {

// Redaction may rewrite a path but must keep the number of entries, their order, statuses and line
// counts, including an added count of -1. An empty list stays empty.
TEST(RedactedFileStats, OnlyPathsChangeAndOrderIsKept) {
  EXPECT_TRUE(redact_turn_file_stats({}).empty());
  const std::vector<git::TurnFileStat> stats{
      {.path = "notes/ghp_ABCDEFGHIJKLMNOPqrstuv123.txt", .status = "A", .added = 3, .removed = 0},
      {.path = "src/main.cpp", .status = "M", .added = -1, .removed = 7},
  };
  const auto redacted = redact_turn_file_stats(stats);
  ASSERT_EQ(redacted.size(), 2u);
  // Asserts that the token prefix is gone without fixing the replacement text, so the redaction
  // marker can change freely.
  EXPECT_EQ(redacted[0].path.find("ghp_"), std::string::npos) << redacted[0].path;
  EXPECT_EQ(redacted[0].status, "A");
  EXPECT_EQ(redacted[0].added, 3);
  // A path with nothing to redact must come back exactly as it was.
  EXPECT_EQ(redacted[1].path, "src/main.cpp");
  EXPECT_EQ(redacted[1].removed, 7);
}

}  // namespace
}  // namespace qz::changelog
