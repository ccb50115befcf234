/*
 * Cuts text by walking its code points and slicing at a byte offset.
 */
#include "duo/analyst/leading_chars.hpp"

#include "core/utf8.hpp"

namespace qz::duo {

std::string take_leading_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  const Utf8CodePoints code_points(text);
  for (auto it = code_points.begin(); it != code_points.end(); ++it) {
    // Reached only when another code point follows the limit: "héllo" with limit 2 stops at byte
    // offset 3 and gives "hé".
    if (count == limit) return std::string(text.substr(0, it.offset()));
    ++count;
  }
  return std::string(text);
}

}  // namespace qz::duo
