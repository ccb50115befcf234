#pragma once
// Reading git's line-per-path listings.

#include <string>
#include <string_view>
#include <vector>

namespace qz::git {

// Every line of `text` trimmed of white space, blank lines left out, in order.
[[nodiscard]] std::vector<std::string> nonblank_output_lines(std::string_view text);

// Sorts paths by their bytes and keeps each once.
void sort_unique_paths(std::vector<std::string>& paths);

}  // namespace qz::git
