#include "core/text_lists.hpp"

#include <optional>
#include <string_view>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz {
namespace text_lists_detail {

constexpr std::size_t kMaxListItemCharacters = 600;

// The byte length of the first `count` characters of valid UTF-8 `text`,
// or nullopt when it has no more than `count`.
std::optional<std::size_t> prefix_bytes_beyond(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++seen) {
    if (seen == count) return at;
    const std::size_t length = utf8_sequence_length(text, at);
    at += length == 0 ? 1 : length;
  }
  return std::nullopt;
}

}  // namespace text_lists_detail

std::vector<std::string> clean_text_list(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty() || trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::vector<std::string> truncate_text_list(const std::vector<std::string>& texts, std::size_t max_count) {
  using namespace text_lists_detail;
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    if (kept.size() >= max_count) break;
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) continue;
    if (const auto cut = prefix_bytes_beyond(trimmed, kMaxListItemCharacters)) {
      kept.push_back(std::string(trimmed.substr(0, *cut)) + "…");
    } else {
      kept.emplace_back(trimmed);
    }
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
