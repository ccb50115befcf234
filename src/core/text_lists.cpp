/*
 * Filters and reshapes string lists into new ones, leaving the input untouched. The two trimming
 * functions treat inner line breaks differently: clean_text_list drops such an item,
 * truncate_text_list lets it through and limits length and count instead.
 */
#include "core/text_lists.hpp"

#include <string_view>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz {
namespace text_lists_detail {

constexpr std::size_t kMaxListItemCharacters = 600;

}  // namespace text_lists_detail

std::vector<std::string> clean_text_list(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    const std::string_view trimmed = trim_white_space(text);
    // The explicit length is needed: built from the literal alone, the view would stop at the
    // leading NUL and match nothing.
    if (trimmed.empty() || trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::vector<std::string> truncate_text_list(const std::vector<std::string>& texts, std::size_t max_count) {
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    // Counts kept items, so blank ones use up no room; a max_count of 0 gives an empty list.
    if (kept.size() >= max_count) break;
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) continue;
    kept.push_back(cut_with_ellipsis(trimmed, text_lists_detail::kMaxListItemCharacters));
  }
  return kept;
}

std::vector<std::string> bullet_lines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const auto& text : texts) {
    if (!text.empty()) lines.push_back("- " + text);
  }
  return lines;
}

}  // namespace qz
