#include "core/utf8.hpp"

#include <string>

#include "support/ill_formed_utf8.hpp"

namespace qz {
namespace {

// Catches overlong forms, surrogates, code points past U+10FFFF, stray
// continuation bytes and cut-off sequences accepted as text, or the edges of
// the valid ranges refused.
TEST(Utf8, WellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC2\x80", true},                  // U+0080, first two-byte value
      {"\xE0\xA0\x80", true},              // U+0800, first three-byte value
      {"\xED\x9F\xBF", true},              // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},              // U+E000, just above them
      {"\xF0\x90\x80\x80", true},          // U+10000, first four-byte value
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
      {"Rom\xC3\xA2n\xC4\x83 \xE2\x82\xAC", true},
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},             // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},         // overlong four-byte form
      {"\xED\xA0\x80", false},             // U+D800, a surrogate
      {"\xED\xBF\xBF", false},             // U+DFFF
      {"\xF4\x90\x80\x80", false},         // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                     // continuation byte without a lead
      {"a\xC3", false},                    // cut off at the end
      {"\xE2\x82", false},
      {"\xF0\x90\x80", false},
      {"\xE2\x28\xA1", false},             // second byte is not a continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

// The length is that of the sequence at the index, not of the rest.
TEST(Utf8, SequenceLengthAtAnIndex) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3";
  EXPECT_EQ(utf8_sequence_length(text, 0), 1U);
  EXPECT_EQ(utf8_sequence_length(text, 1), 2U);
  EXPECT_EQ(utf8_sequence_length(text, 3), 3U);
  EXPECT_EQ(utf8_sequence_length(text, 6), 4U);
  EXPECT_EQ(utf8_sequence_length(text, 2), 0U);   // a continuation byte
  EXPECT_EQ(utf8_sequence_length(text, 10), 0U);  // cut off
}

// Catches a lenient decoder that lets an ill-formed sequence through, drops
// the text after a cut-off one, or disagrees with the checked re-encoding.
TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
  for (const auto& c : qz::testing::kIllFormedUtf8) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.text);
    std::string encoded;
    for (const char32_t code_point : decode_utf8(c.bytes)) append_utf8(encoded, code_point);
    EXPECT_EQ(encoded, c.text);
    std::size_t bytes = 0;
    for (auto it = Utf8CodePoints(c.bytes).begin(); it != std::default_sentinel; ++it) {
      EXPECT_EQ(it.offset(), bytes);
      bytes += it.length();
    }
    EXPECT_EQ(bytes, c.bytes.size());
  }
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E9\u20AC\U0001F600");
}

// The encoder writes the shortest form at each length boundary, and nothing
// ill-formed for a value that is no Unicode scalar.
TEST(Utf8, EncodesScalarsAndReplacesTheRest) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  const Case cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes));
  }
}

// A cut never ends inside a character; one that falls between characters, or
// inside a run of bytes that is no character at all, stays where it is.
TEST(Utf8, PrefixCutsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string prefix;
  };
  const std::string euro = "\xE2\x82\xAC";
  const Case cases[] = {
      {"short", 10, "short"},
      {"abcdef", 3, "abc"},
      {"ab" + euro + "c", 2, "ab"},
      {"ab" + euro + "c", 3, "ab"},
      {"ab" + euro + "c", 4, "ab"},
      {"ab" + euro + "c", 5, "ab" + euro},
      {"\xF0\x9F\x98\x80!", 3, ""},
      {"a\x80\x80\x80\x80\x80", 4, "a\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " at " + std::to_string(c.limit));
    EXPECT_EQ(utf8_prefix(c.text, c.limit), c.prefix);
  }
}

}  // namespace
}  // namespace qz
