#include "changelog/limits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::changelog {
namespace {

TEST(TruncateAtWordBoundary, CutsAtAWordBoundaryPastHalfTheLimit) {
  const std::string long_word(200, 'w');
  const struct {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"aaaa bbbb", 6, "aaaa…"},
      {"ab cdefghij", 8, "ab cdefg…"},        // the only white space lies before the half
      {"ééé ffffffffff", 10, "ééé…"},         // the space is at byte 6, not below 5
      {"aaa ffffffffff", 10, "aaa ffffff…"},  // the space at byte 3 is before the half
      {long_word, 160, long_word.substr(0, 160) + "…"},
      {"exactly at  ", 12, "exactly at  "},  // within the limit: unchanged, not even trimmed
      {"abc", 0, "…"},
      {"", 0, ""},
      {"  lead   trailing words", 12, "  lead…"},  // only the end is trimmed
      {"word\u00A0next more", 9, "word…"},         // a no-break space is white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truncate_at_word_boundary(c.text, c.limit), c.expected);
    // Limiting again changes nothing.
    EXPECT_EQ(truncate_at_word_boundary(truncate_at_word_boundary(c.text, c.limit), c.limit), c.expected);
  }
  EXPECT_EQ(truncate_headline(long_word), long_word.substr(0, 160) + "…");
}

}  // namespace
}  // namespace qz::changelog
