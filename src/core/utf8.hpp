#pragma once
// Well-formed UTF-8, as Unicode defines it: no overlong forms, no UTF-16
// surrogates, nothing beyond U+10FFFF and no sequence cut short. Texts that
// reach the program as bytes (environment variables, arguments, file names,
// stored settings) are checked with these before they are used as text.

#include <cstddef>
#include <string>
#include <string_view>

namespace qz {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for an
// ASCII byte), or 0 when the sequence there is malformed or truncated.
// `i` must be below text.size().
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0U;
  };
  const auto is_continuation = [](unsigned b) { return (b & 0xC0U) == 0x80U; };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return is_continuation(byte(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned b1 = byte(1);
    if (!is_continuation(b1) || !is_continuation(byte(2))) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned b1 = byte(1);
    if (!is_continuation(b1) || !is_continuation(byte(2)) || !is_continuation(byte(3))) return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The code point of the well-formed sequence of `length` bytes (as
// utf8_sequence_length found it) that starts at text[i].
inline char32_t utf8_code_point(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1FU) << 6) | (byte(1) & 0x3FU);
    case 3:
      return ((byte(0) & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) | ((byte(2) & 0x3FU) << 6) | (byte(3) & 0x3FU);
  }
}

// Whether the whole text is well-formed UTF-8 (the empty text is).
bool is_valid_utf8(std::string_view text);

// The bytes with every ill-formed sequence (its maximal valid prefix)
// replaced by U+FFFD: the lenient decoding of outside output as text.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// The number of characters (lead bytes) of UTF-8 text: the length budgets
// of prompt text are counted in characters, not bytes.
[[nodiscard]] std::size_t utf8_char_count(std::string_view text);

// The longest prefix of at most `limit` bytes that does not end inside a
// character: a cut there never leaves half a sequence behind. Bytes that are
// not UTF-8 are counted as characters of their own.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace qz
