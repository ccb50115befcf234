/*
 * Checks how lists of short texts are cleaned, shortened and turned into bullet lines.
 */
#include "core/text_lists.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qz {
namespace {

using ::testing::ElementsAre;

TEST(TextListsTest, CleanDropsBlankAndMultiLineItems) {
  // A line break at either end is trimmed away; one inside drops the item.
  EXPECT_THAT(clean_text_list({" \t", "two\nlines", "  kept  ", std::string("nul\0x", 5), "c\rr", "edge\n"}),
              ElementsAre("kept", "edge"));
}

TEST(TextListsTest, TruncateCountsCharactersNotBytes) {
  const std::string exact(600, 'a');
  std::string long_text;
  for (int i = 0; i < 601; ++i) long_text += "é";
  std::string cut;
  for (int i = 0; i < 600; ++i) cut += "é";
  // The blank item goes before the limit of 2 is applied, so long_text is the second item kept and
  // "third" falls away. 600 characters pass whole; 601 become 600 plus the ellipsis.
  EXPECT_THAT(truncate_text_list({exact, " ", long_text, "third"}, 2), ElementsAre(exact, cut + "…"));
  EXPECT_THAT(truncate_text_list({" a ", "b"}, 5), ElementsAre("a", "b"));
}

TEST(TextListsTest, BulletsKeepTextsAsGiven) {
  EXPECT_THAT(bullet_lines({" a", "", "b "}), ElementsAre("-  a", "- b "));
}

}  // namespace
}  // namespace qz
