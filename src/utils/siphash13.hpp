#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) with both
// keys zero: a stable 64-bit digest, the same in every run of the program.
// Not a defence against chosen inputs. Pure.

#include <cstdint>
#include <string_view>

namespace qz::utils {

// Feeds bytes in pieces; the digest equals that of all pieces joined.
class SipHasher13 {
 public:
  void write(std::string_view bytes);
  // Eight bytes, little-endian.
  void write_u64(std::uint64_t value);
  [[nodiscard]] std::uint64_t finish() const;

 private:
  std::uint64_t v0_ = 0x736f6d6570736575ULL;  // keys zero: the initial
  std::uint64_t v1_ = 0x646f72616e646f6dULL;  // constants stay as they are
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;  // the bytes not yet compressed, little-endian
  std::uint64_t length_ = 0;

  void compress(std::uint64_t word);
};

// The digest of `bytes` alone.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes);

// The digest of `bytes` followed by the single byte 0xFF (the terminator
// that keeps "ab"+"c" apart from "a"+"bc" when texts are hashed in a row).
[[nodiscard]] std::uint64_t siphash13_text(std::string_view bytes);

}  // namespace qz::utils
