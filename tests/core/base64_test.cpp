/*
 * Checks that encoding and decoding undo each other and that decoding accepts one spelling per
 * byte string, with a stated reason for refusals.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  // The length is given because the first byte is zero and would otherwise end the string.
  const std::string bytes("\x00\xff\x10\x80\x7f\x01\xfe", 7);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string part = bytes.substr(0, n);
    SCOPED_TRACE(n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
}

// Every text that is not the one canonical form of some bytes is refused.
TEST(Base64, RefusesNonCanonicalText) {
  for (const char* text : {"Zm8", "Zm8 =", "Zm=8", "Z===", "Zm9=", "Zg==Zg==", "Zm-v", "Zm_v", " Zm8=", "Zm8=\n",
                           "=", "===="}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64_decode(text), std::nullopt);
  }
  EXPECT_EQ(base64_decode(""), "");
}

TEST(Base64, SaysWhatIsWrongWithARefusedText) {
  // The length is checked first, then the characters, then the leftover bits. In "Zm9=" the 9
  // stands for 61, binary 111101, whose last two bits belong to no byte and must be zero.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zm8", "the length 3 is not a multiple of 4"},
      {"Zm8 ", "invalid character at offset 3"},
      {"Zg==Zg==", "invalid character at offset 2"},
      {"Zm9=", "nonzero unused bits in the last character at offset 2"},
      {"Zh==", "nonzero unused bits in the last character at offset 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode_explained(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
  EXPECT_EQ(base64_decode_explained("Zm8=").value(), "fo");
}

}  // namespace
}  // namespace qz
