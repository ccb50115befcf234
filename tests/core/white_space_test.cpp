#include "core/white_space.hpp"

#include <gtest/gtest.h>

namespace qz {
namespace {

// Blank checks must see the Unicode spaces that a pasted value carries, and
// must not eat bytes of a character that merely ends like one.
TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00A0\u3000id\u2003\u0085", "id"},
      {"  a b  ", "a b"},
      {"\u200B", "\u200B"},    // zero-width space is not White_Space
      {"x\u00E0", "x\u00E0"},  // U+00E0 ends in 0xA0 like U+00A0 does
      {"\xFF ", "\xFF"},       // malformed bytes stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
}

}  // namespace
}  // namespace qz
