/*
 * Both inputs are normalised, a pattern without "*" is settled by a prefix test, and the rest is
 * cut at "/" and matched by two backtracking recursions, one over whole segments and one over the
 * characters inside a segment.
 */
#include "team/path_glob.hpp"

#include <string>
#include <vector>

#include "core/white_space.hpp"

namespace qz::team {

namespace path_glob_detail {

// Backslashes are turned before the edges are stripped, so ".\src\" also comes out as "src".
std::string normalised(std::string_view text) {
  std::string out(trim_white_space(text));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  std::string_view view(out);
  while (view.starts_with("./")) view.remove_prefix(2);
  while (view.starts_with('/')) view.remove_prefix(1);
  while (view.ends_with('/')) view.remove_suffix(1);
  return std::string(view);
}

// The parts are views into the text, which must outlive them. An empty text still gives one empty
// part.
std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (auto slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', start)) {
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool segment_matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // Starts at 0 because "*" may stand for nothing; "*.cpp" meets "a.cpp" at skip 1.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (segment_matches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && segment_matches(pattern.substr(1), text.substr(1));
}

bool segments_match(const std::vector<std::string_view>& pattern, std::size_t p,
                    const std::vector<std::string_view>& path, std::size_t s) {
  if (p == pattern.size()) return s == path.size();
  if (pattern[p] == "**") {
    // Running up to path.size() lets a trailing "**" match no segment at all.
    for (std::size_t next = s; next <= path.size(); ++next) {
      if (segments_match(pattern, p + 1, path, next)) return true;
    }
    return false;
  }
  return s < path.size() && segment_matches(pattern[p], path[s]) && segments_match(pattern, p + 1, path, s + 1);
}

}  // namespace path_glob_detail

bool path_matches_glob(std::string_view raw_pattern, std::string_view raw_path) {
  using namespace path_glob_detail;
  const std::string pattern = normalised(raw_pattern);
  const std::string path = normalised(raw_path);
  // A pattern such as "/" is empty by now and claims nothing, not even an equally empty path.
  if (pattern.empty()) return false;
  if (pattern.find('*') == std::string::npos) {
    // The "/" test keeps "src/app" from claiming "src/apple.cpp".
    return path == pattern || (path.size() > pattern.size() && path.starts_with(pattern) && path[pattern.size()] == '/');
  }
  if (segments_match(segments(pattern), 0, segments(path), 0)) return true;
  return pattern.ends_with("/**") && path == std::string_view(pattern).substr(0, pattern.size() - 3);
}

}  // namespace qz::team
