/*
 * Builds the slug in one pass over the bytes, holding a dash back until the next letter or digit
 * arrives.
 */
#include "recall/index/note_slug.hpp"

namespace qz::recall {

std::string slugify_note_id(std::string_view text) {
  std::string slug;
  bool pending_dash = false;
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      pending_dash = true;
      continue;
    }
    // Waiting this long drops dashes at both ends: ` A--b!` gives `a-b`.
    if (pending_dash && !slug.empty()) slug += '-';
    pending_dash = false;
    // Setting bit 0x20 lower-cases an ASCII letter: `A` (0x41) becomes `a` (0x61).
    slug += letter ? static_cast<char>(c | 0x20) : c;
  }
  return slug;
}

}  // namespace qz::recall
