// The streamed digest and its length-prefixed values: each value enters as its
// byte count (eight bytes, little-endian) and then its bytes.

#include "platform/crypto/sha256_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/sha256_hex.hpp"

namespace qz::crypto {
namespace {

using namespace std::string_literals;

// The text in before goes in raw, without a length, so a test can shift where the first prefix
// falls within a hash block.
std::string prefixed_digest(std::initializer_list<std::string_view> values, std::string_view before = {}) {
  Sha256Stream digest;
  digest.update(before);
  for (auto value : values) hash_length_prefixed(digest, value);
  return digest.finish_hex();
}

TEST(Sha256StreamTest, KnownDigestWhateverTheSplit) {
  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex("abc"), abc_digest);
  Sha256Stream pieces;
  pieces.update("a");
  // An empty piece must leave the digest unchanged.
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish_hex(), abc_digest);
}

TEST(Sha256StreamTest, LengthPrefixesAreLittleEndianByteCounts) {
  const std::string long_value(300, 'x');
  struct Case {
    std::string value;
    std::string prefix;
  };
  // The s suffix keeps the zero bytes that a plain C string would end at. 300 is 1 * 256 + 44, so
  // its prefix starts with 2C 01.
  const Case cases[] = {
      {"", "\0\0\0\0\0\0\0\0"s},
      {long_value, "\x2c\x01\0\0\0\0\0\0"s},
      {"\xC3\xA9", "\x02\0\0\0\0\0\0\0"s},  // one character, two bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefixed_digest({c.value}), sha256_hex(c.prefix + c.value)) << c.value.size();
  }
}

// Without the lengths all three would hash the same bytes, "abc".
TEST(Sha256StreamTest, ValuesAreFramedNotConcatenated) {
  const auto two_one = prefixed_digest({"ab", "c"});
  const auto one_two = prefixed_digest({"a", "bc"});
  const auto three = prefixed_digest({"abc"});
  EXPECT_NE(two_one, one_two);
  EXPECT_NE(two_one, three);
  EXPECT_NE(one_two, three);
}

TEST(Sha256StreamTest, PrefixStraddlingABlockBoundary) {
  const std::string sixty(60, 'p');
  // SHA-256 works on 64-byte blocks: after 60 bytes, four bytes of the prefix fill the first block
  // and the other four open the next.
  EXPECT_EQ(prefixed_digest({"value"}, sixty), sha256_hex(sixty + "\x05\0\0\0\0\0\0\0"s + "value"));
}

}  // namespace
}  // namespace qz::crypto
