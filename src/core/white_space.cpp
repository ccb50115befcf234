/*
 * Recognises Unicode white space in UTF-8 text, trims it from the ends and splits text at it.
 * Forward scans measure a sequence and then test its code point; the scan from the end first has
 * to find where the last sequence begins. The results are views, so they must not outlive the text
 * they came from.
 */
#include "core/white_space.hpp"

#include <cstddef>

#include "core/utf8.hpp"

namespace qz {

namespace white_space_detail {

// Length of the white-space sequence that ends at text[end - 1], or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  // A sequence is at most four bytes long; look for its lead byte.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    // The sequence must fill the bytes up to end exactly. For U+3000 (E3 80 80), lengths 1 and 2
    // start on a continuation byte and give 0; length 3 starts on E3 and matches.
    if (utf8_sequence_length(text, start) != length) continue;
    return is_white_space(utf8_code_point(text, start, length)) ? length : 0;
  }
  return 0;
}

}  // namespace white_space_detail

bool is_white_space(char32_t c) {
  // The range from U+2000 stops at U+200A, so the zero width space U+200B counts as text.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = utf8_sequence_length(text, begin);
    // An ill-formed byte ends the trimming and stays in the result; the length test must come
    // first, as utf8_code_point needs a well-formed sequence.
    if (length == 0 || !is_white_space(utf8_code_point(text, begin, length))) break;
    begin += length;
  }
  return text.substr(begin);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t length = white_space_detail::white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length != 0 && is_white_space(utf8_code_point(text, i, length))) {
      // Within a run of white space i equals start, so no empty piece is added: " a  b" gives "a"
      // and "b".
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      // An ill-formed byte is stepped over alone and stays part of the current piece.
      i += length == 0 ? 1 : length;
    }
  }
  // The last piece has no white space after it to close it.
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

}  // namespace qz
