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

}  // namespace
}  // namespace qz
