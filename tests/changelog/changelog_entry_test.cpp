/*
 * Checks how a stored changelog row becomes the entry given to the interface.
 * changelog_entry_from_row parses the JSON text columns, raises the repeat count to at least one
 * and rewrites one particular historical entry. The row helper returns a row that triggers that
 * rewrite, so each test changes the fields that matter to it, and tests of ordinary conversion
 * first clear the commit hash.
 */
#include "changelog/changelog_entry.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"

namespace qz::changelog {
namespace {

// Headline and commit hash together match the historical repair; changing either one enough leaves
// the entry as stored.
store::ChangelogEntryRow row() {
  store::ChangelogEntryRow row;
  row.id = "e";
  row.session_id = "s";
  row.headline = "Remove token-cost display from Claude CLI control protocol";
  row.files_changed = R"(["a.rs", "b.rs"])";
  row.commit_hash = "1e40cb95abcdef";
  return row;
}

TEST(ChangelogEntryFromRow, ListsRepeatCountAndInterfaceForm) {
  auto stored = row();
  // Without a hash the repair does not apply, so the stored headline comes through.
  stored.commit_hash = "";
  // Text that is not JSON yields an empty list instead of failing the whole entry.
  stored.files_changed = "not json";
  stored.file_stats = R"([{"path":"a","status":"M","added":1,"removed":2}])";
  stored.repeat_count = 0;
  stored.snapshot_tree = "tree";
  const auto entry = changelog_entry_from_row(stored);
  EXPECT_TRUE(entry.files_changed.empty());
  EXPECT_EQ(entry.repeat_count, 1);
  EXPECT_EQ(json::encode_text(entry),
            R"({"id":"e","sessionId":"s","timestamp":"","headline":"Remove token-cost display from Claude CLI )"
            R"(control protocol","description":"","category":"","filesChanged":[],"turnIndex":0,)"
            R"("technicalDetails":"","toolsSummary":"","linesAdded":0,"linesRemoved":0,"testsAdded":0,)"
            R"("commitHash":"","branch":"","fileStats":[{"path":"a","status":"M","added":1,"removed":2}],)"
            R"("repeatCount":1})");
  // The wrapped entry's fields are written at the top level, with sessionName after them, not
  // nested in an object of their own.
  EXPECT_EQ(json::encode_text(ProjectChangelogEntry{entry, "name"}).substr(0, 7), R"({"id":")");
  EXPECT_TRUE(
      json::encode_text(ProjectChangelogEntry{entry, "name"}).ends_with(R"("repeatCount":1,"sessionName":"name"})"));
}

TEST(ChangelogEntryFromRow, TheOneHistoricalRepair) {
  const auto repaired = changelog_entry_from_row(row());
  EXPECT_EQ(repaired.headline, "Update a.rs and b.rs");
  EXPECT_EQ(repaired.category, "git");
  EXPECT_EQ(repaired.technical_details, "\u2022 a.rs\n\u2022 b.rs");
  EXPECT_EQ(repaired.tools_summary, "2 verified file(s), +0 / -0 lines (historical summary recovered)");

  // Seven characters of the hash are too few for a match, even though the stored hash begins with
  // them.
  auto other_hash = row();
  other_hash.commit_hash = "1e40cb9";
  EXPECT_EQ(changelog_entry_from_row(other_hash).headline, other_hash.headline);
  // A dash of another kind with spaces around it still matches, but an added word does not.
  auto typographic_dash = row();
  typographic_dash.headline = "Remove token \u2014 cost display from Claude CLI control protocol";
  EXPECT_EQ(changelog_entry_from_row(typographic_dash).headline, "Update a.rs and b.rs");
  auto extra_word = row();
  extra_word.headline += " now";
  EXPECT_EQ(changelog_entry_from_row(extra_word).headline, extra_word.headline);
}

// The stored statistics are read strictly: one bad element empties the list.
TEST(ChangelogEntryFromRow, FileStatsReadStrictly) {
  // Key order, white space, unknown keys and negative counts are accepted. A missing, repeated,
  // null or fractional count is not, nor is 2147483648, one more than a signed 32-bit integer
  // holds.
  const struct {
    std::string_view stored;
    std::size_t count;
  } cases[] = {
      {R"([{"path":"a","status":"M","added":1,"removed":2}])", 1},
      {R"( [ {"removed":2,"x":[1,{}],"added":-1,"status":"M","path":"a"} ] )", 1},
      {R"([{"path":"a","status":"M","added":1}])", 0},
      {R"([{"path":"a","status":"M","added":1.0,"removed":2}])", 0},
      {R"([{"path":"a","status":"M","added":2147483648,"removed":2}])", 0},
      {R"([{"path":"a","status":"M","added":null,"removed":2}])", 0},
      {R"([{"path":"a","status":"M","added":1,"added":1,"removed":2}])", 0},
      {"[]", 0},
      {"null", 0},
      {R"({"path":"a"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto stored = row();
    stored.commit_hash = "";
    stored.file_stats = c.stored;
    EXPECT_EQ(changelog_entry_from_row(stored).file_stats.size(), c.count);
  }
  // This row keeps its hash and so goes through the repair, which must leave the stored statistics
  // as they are, negative count included.
  auto negative = row();
  negative.file_stats = R"([{"path":"a","status":"M","added":-1,"removed":0}])";
  EXPECT_EQ(changelog_entry_from_row(negative).file_stats[0].added, -1);
}

}  // namespace
}  // namespace qz::changelog
