/*
 * Splits a text into front matter and remainder by walking its lines, returning views into the
 * caller's text rather than copies.
 */
#include "utils/front_matter_block.hpp"

namespace qz::utils {

std::optional<DelimitedFrontMatter> split_front_matter_block(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!text.starts_with("---\n")) return std::nullopt;
  const std::string_view rest = text.substr(4);
  for (std::size_t start = 0; start < rest.size();) {
    const std::size_t feed = rest.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? rest.size() : feed + 1;
    std::string_view line = rest.substr(start, end - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // For "---\na: 1\n---\nbody" the closing line starts at offset 5 of rest, giving "a: 1\n" and
    // "body".
    if (line == "---") return DelimitedFrontMatter{rest.substr(0, start), rest.substr(end)};
    start = end;
  }
  return std::nullopt;
}

}  // namespace qz::utils
