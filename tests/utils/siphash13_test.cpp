#include "utils/siphash13.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qz::utils {
namespace {

std::string counting_bytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// Reference digests of SipHash-1-3 under two zero keys, from an independent
// implementation; lengths around the word boundaries and a long tail.
TEST(SipHash13Test, MatchesKnownAnswersAcrossWordBoundaries) {
  struct Case {
    std::string bytes;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefg", 0x6db12aae9070f506ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {counting_bytes(16), 0x8972188433a5c5b7ULL},
      {counting_bytes(63), 0x385d3e39e5f37359ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siphash13(c.bytes), c.digest) << c.bytes.size() << " bytes";
    // Fed in uneven pieces, the digest is the same.
    SipHasher13 pieces;
    for (std::size_t at = 0; at < c.bytes.size(); at += 3) pieces.write(std::string_view(c.bytes).substr(at, 3));
    EXPECT_EQ(pieces.finish(), c.digest) << c.bytes.size() << " bytes in pieces";
  }
  EXPECT_EQ(siphash13_text("abc"), 0xef09e0f4895a251dULL);
}

TEST(SipHash13Test, WritesNumbersLittleEndian) {
  SipHasher13 number;
  number.write_u64(0x0706050403020100ULL);
  EXPECT_EQ(number.finish(), siphash13(counting_bytes(8)));
}

}  // namespace
}  // namespace qz::utils
