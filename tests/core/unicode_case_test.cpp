#include "core/unicode_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

std::string ascii_lowered_one_by_one(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The ASCII path lowers whole words at a time: every byte value below 0x80
// at every position of a word and in the tail must come out as lowering one
// byte at a time would, the neighbours of 'A' and 'Z' included.
TEST(UnicodeCase, AsciiLowersLikeOneByteAtATimeAtEveryOffset) {
  std::string every;
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  for (std::size_t shift = 0; shift < 9; ++shift) {
    const std::string text = std::string(shift, 'Q') + every + every.substr(0, shift);
    EXPECT_EQ(to_unicode_lower(text), ascii_lowered_one_by_one(text)) << "shift " << shift;
  }
  EXPECT_EQ(to_unicode_lower("@AZ[`az{"), "@az[`az{");
  EXPECT_EQ(to_unicode_lower(""), "");
}

// A byte with its high bit set anywhere, in a full word or in the tail,
// sends the whole text through the code-point mapping.
TEST(UnicodeCase, NonAsciiAnywhereLowersByCodePoint) {
  EXPECT_EQ(to_unicode_lower("ABCDEFGH\xc3\x89IJ"), "abcdefgh\xc3\xa9ij");   // É in the second word
  EXPECT_EQ(to_unicode_lower("ABCDEFGHIJ\xc3\x89"), "abcdefghij\xc3\xa9");   // É in the tail
  EXPECT_EQ(to_unicode_lower("\xce\x9a\xce\x91SE"), "\xce\xba\xce\xb1se");  // ΚΑ
  EXPECT_EQ(to_unicode_lower("AB\xff" "CD"), "ab\xff" "cd");                // a stray byte is kept
}

// Full lower-casing differs from the one-to-one mapping only at a capital I
// with a dot and a capital sigma, wherever in the text they stand; every
// other text lowers as the one-to-one mapping does.
TEST(UnicodeCase, FullLoweringTreatsTheDottedIAndTheSigmaApart) {
  struct Case {
    const char* text;
    const char* lowered;
  };
  const Case cases[] = {
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ: final sigma
      {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},                                      // ΣΑ: ordinary sigma
      {"ABCDEFGHIJ \xc4\xb0zmir", "abcdefghij i\xcc\x87zmir"},                        // İ after a full word
      {"Caf\xc3\x89 AB", "caf\xc3\xa9 ab"},
      {"PLAIN ASCII", "plain ascii"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_full_unicode_lower(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace qz
