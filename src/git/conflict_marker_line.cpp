/*
 * Finds the marker text first, then works backwards through the line number to the path.
 */
#include "git/conflict_marker_line.hpp"

#include <algorithm>

namespace qz::git {

std::optional<std::string> parse_conflict_marker_line(std::string_view line) {
  const std::size_t marker = line.find(": leftover conflict marker");
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view before = line.substr(0, marker);
  // For "a:b.txt:12: leftover conflict marker", `before` is "a:b.txt:12"; the last colon splits it
  // into "12" and "a:b.txt".
  const std::size_t colon = before.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view line_number = before.substr(colon + 1);
  // all_of holds for an empty range, which lets an empty number through.
  if (!std::all_of(line_number.begin(), line_number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string_view path = before.substr(0, colon);
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

}  // namespace qz::git
