/*
 * Pins the debug text of two outcome types and the filter that keeps frequently changed files.
 */
#include "recall/recall_outcomes.hpp"

#include "recall/seed/frequently_changed.hpp"

namespace qz::recall {
namespace {

// Quotes inside a string are escaped, an outcome without fields prints as its bare name, and an
// empty list still prints its brackets.
TEST(RecallOutcomesTest, DebugForms) {
  EXPECT_EQ(debug_form(ParityToLandmineOutcome{parity_to_landmine_outcome::Recurrence{"n\"1", true}}),
            "Recurrence { note_id: \"n\\\"1\", bumped_to_recurring: true }");
  EXPECT_EQ(debug_form(ParityToLandmineOutcome{parity_to_landmine_outcome::Skipped{}}), "Skipped");
  EXPECT_EQ(debug_form(SpecToNoteOutcome{spec_to_note_outcome::Written{"n1", {"l1", "l2"}}}),
            "Written { note_id: \"n1\", linked_landmines: [\"l1\", \"l2\"] }");
  EXPECT_EQ(debug_form(SpecToNoteOutcome{spec_to_note_outcome::Written{"n1", {}}}),
            "Written { note_id: \"n1\", linked_landmines: [] }");
}

TEST(FrequentlyChangedTest, RetainsKnownPathsAtOrAboveMinimum) {
  const std::vector<FileChangeCount> counts = {{"a.rs", 5}, {"b.rs", 2}, {"c.rs", 3}, {"A.rs", 9}};
  // With a minimum of 3, c.rs at exactly 3 stays and b.rs at 2 goes; A.rs has 9 but differs in
  // case from the known path.
  EXPECT_EQ(retain_frequently_changed(counts, 3, {"a.rs", "b.rs", "c.rs"}),
            (std::vector<FileChangeCount>{{"a.rs", 5}, {"c.rs", 3}}));
  EXPECT_TRUE(retain_frequently_changed(counts, 0, {}).empty());
}

}  // namespace
}  // namespace qz::recall
