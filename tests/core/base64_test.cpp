#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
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

}  // namespace
}  // namespace qz
