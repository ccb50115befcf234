/*
 * Checks, repairs, decodes, counts and cuts UTF-8 text. Apart from the character count and the
 * byte-limited prefix, which look only at the top two bits of bytes, the functions walk from
 * sequence to sequence with the inline helpers of the header. They share no state, and the two
 * prefix functions return views into the caller's text.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <string>

namespace qz {

bool is_valid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < text.size()) {
    // Stored texts are mostly ASCII: skip eight plain bytes at a time.
    if (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      // The copy allows a load from any address, and byte order is irrelevant because the mask is
      // the same in each byte. One non-ASCII byte in the word sends the loop through a single
      // sequence step, after which the fast path is tried again.
      std::memcpy(&word, text.data() + i, sizeof(word));
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single bad byte becomes the three bytes of U+FFFD, so the result can
  // outgrow the input.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const std::size_t length = utf8_sequence_length(bytes, i); length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      append_utf8(out, kReplacementCharacter);
      i += utf8_ill_formed_length(bytes, i);
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (const char32_t c : Utf8CodePoints(text)) out.push_back(c);
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

std::string cut_with_ellipsis(std::string_view text, std::size_t max_characters) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++seen) {
    // Tested only while text remains, so "abc" with a maximum of 3 comes back whole, while a
    // maximum of 2 gives "ab…".
    if (seen == max_characters) return std::string(text.substr(0, at)) + "…";
    const std::size_t length = utf8_sequence_length(text, at);
    at += length == 0 ? 1 : length;
  }
  return std::string(text);
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // A continuation byte at the cut belongs to the character before it; at
  // most three of them precede the next lead byte.
  std::size_t end = limit;
  // text[end] is in range because the text is longer than the limit. For the bytes 61 E2 82 AC and
  // a limit of 3, end steps back over AC and 82 to E2, leaving just 61.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U; ++back) --end;
  // Still on a continuation byte, so no lead byte was found: this is not UTF-8 and the cut stays
  // at the limit.
  if ((static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) end = limit;
  return text.substr(0, end);
}

std::string_view utf8_leading_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) end += decode_utf8_at(text, end).length;
  return text.substr(0, end);
}

}  // namespace qz
