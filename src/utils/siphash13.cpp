/*
 * Computes a 64-bit SipHash-1-3 digest over bytes that may arrive in pieces. write packs them into
 * tail_ and mixes each full 8-byte word into the four state words; finish mixes in the rest and
 * folds the state into one number.
 */
#include "utils/siphash13.hpp"

#include <bit>
#include <string>

namespace qz::utils {
namespace {

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t word) {
  v3_ ^= word;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= word;
}

void SipHasher13::write(std::string_view bytes) {
  for (const char c : bytes) {
    const auto in_word = static_cast<unsigned>(length_ % 8);
    // The cast through unsigned char stops a byte of 0x80 or more from sign-extending over the
    // rest of the word.
    tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * in_word);
    ++length_;
    if (in_word == 7) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

void SipHasher13::write_u64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher13::finish() const {
  // Works on a copy, so more bytes can be written after a digest was taken.
  SipHasher13 state = *this;
  // At most 7 bytes are pending, so the top byte is free for the length: after "abc" the word is
  // 0x0300000000636261.
  state.compress(tail_ | ((length_ & 0xFF) << 56));
  state.v2_ ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(state.v0_, state.v1_, state.v2_, state.v3_);
  return state.v0_ ^ state.v1_ ^ state.v2_ ^ state.v3_;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

std::uint64_t siphash13_text(std::string_view text) {
  SipHasher13 hasher;
  hasher.write(text);
  hasher.write(std::string_view("\xFF", 1));
  return hasher.finish();
}

}  // namespace qz::utils
