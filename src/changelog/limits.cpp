#include "changelog/limits.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::changelog {

// Cuts by walking code points, so a multi-byte character is never split, and remembers the byte
// offset of the last white space passed.
std::string truncate_at_word_boundary(std::string_view text, std::size_t max_characters) {
  std::size_t characters = 0;
  std::size_t prefix_end = text.size();
  std::size_t last_white_space = std::string_view::npos;
  for (auto it = Utf8CodePoints(text).begin(); it != std::default_sentinel; ++it) {
    // Tested before counting, so a text of exactly max_characters never sets a cut. With a limit
    // of 10, "hello brave world" is cut to "hello brav"; the space at 5 is at least 10 / 2, giving
    // "hello…".
    if (characters == max_characters) {
      prefix_end = it.offset();
      break;
    }
    if (is_white_space(*it)) last_white_space = it.offset();
    ++characters;
  }
  if (prefix_end == text.size()) return std::string(text);
  std::string_view prefix = text.substr(0, prefix_end);
  if (last_white_space != std::string_view::npos && last_white_space >= max_characters / 2) {
    prefix = prefix.substr(0, last_white_space);
  }
  // Only the end is trimmed: leading white space stays.
  const std::string_view trimmed = trim_white_space(prefix);
  const std::size_t kept =
      trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - prefix.data()) + trimmed.size();
  return std::string(prefix.substr(0, kept)) + "…";
}

std::string truncate_headline(std::string_view text) { return truncate_at_word_boundary(text, kHeadlineCharacters); }

}  // namespace qz::changelog
