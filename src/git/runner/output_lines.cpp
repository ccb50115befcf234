/*
 * Splits git listings into trimmed lines and puts path lists in order.
 */
#include "git/runner/output_lines.hpp"

#include <algorithm>

#include "core/white_space.hpp"

namespace qz::git {

std::vector<std::string> nonblank_output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim_white_space(text.substr(0, end));
    // Without a final newline `end` is npos, and npos + 1 wraps to 0, which would repeat the same
    // text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

void sort_unique_paths(std::vector<std::string>& paths) {
  std::ranges::sort(paths);
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace qz::git
