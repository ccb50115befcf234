#include "utils/path_glob.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::utils {

namespace path_glob_detail {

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

// Greedy two-pointer matching: on a mismatch only the most recent "*" needs to
// absorb one more character, since any earlier "*" could only have consumed a
// prefix the later one can take over. That keeps one segment at pattern × text
// steps however many stars a claim carries.
bool segment_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace path_glob_detail

// Dynamic programming over (pattern segment, path segment) pairs, filled from
// the end: each pair is decided once, so "**" runs cost pattern × path
// segment comparisons rather than one try per way of splitting the path.
bool glob_segments_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path,
                         const GlobSegmentMatch& segment_matches) {
  const std::size_t width = path.size() + 1;
  std::vector<char> rest_matches((pattern.size() + 1) * width, 0);
  const auto at = [&](std::size_t p, std::size_t s) -> char& { return rest_matches[p * width + s]; };
  at(pattern.size(), path.size()) = 1;
  for (std::size_t p = pattern.size(); p-- > 0;) {
    for (std::size_t s = path.size() + 1; s-- > 0;) {
      if (pattern[p] == "**") {
        at(p, s) = at(p + 1, s) || (s < path.size() && at(p, s + 1));
      } else {
        at(p, s) = s < path.size() && at(p + 1, s + 1) && segment_matches(pattern[p], path[s]);
      }
    }
  }
  return at(0, 0) != 0;
}

bool path_matches_glob(std::string_view raw_pattern, std::string_view raw_path, GlobCase letter_case) {
  using namespace path_glob_detail;
  std::string pattern = normalised(raw_pattern);
  std::string path = normalised(raw_path);
  if (letter_case == GlobCase::kAsciiInsensitive) {
    for (std::string* text : {&pattern, &path}) {
      for (char& c : *text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
  }
  if (pattern.empty()) return false;
  if (pattern.find('*') == std::string::npos) {
    return path == pattern || (path.size() > pattern.size() && path.starts_with(pattern) && path[pattern.size()] == '/');
  }
  if (glob_segments_match(segments(pattern), segments(path), segment_matches)) return true;
  return pattern.ends_with("/**") && path == std::string_view(pattern).substr(0, pattern.size() - 3);
}

std::string normalise_scope_path(std::string_view path) {
  return to_unicode_lower(path_glob_detail::normalised(path));
}

bool scope_paths_overlap(std::string_view a, std::string_view b) {
  // Literal components of both, walked together until either reaches a
  // component with "*" or its end.
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    const std::size_t a_end = std::min(a.find('/', i), a.size());
    const std::size_t b_end = std::min(b.find('/', j), b.size());
    const std::string_view a_part = a.substr(i, a_end - i);
    const std::string_view b_part = b.substr(j, b_end - j);
    if (a_part.contains('*') || b_part.contains('*')) return true;
    if (a_part != b_part) return false;
    if (a_end == a.size() || b_end == b.size()) return true;
    i = a_end + 1;
    j = b_end + 1;
  }
}

bool paths_overlap(std::string_view a, std::string_view b) {
  return scope_paths_overlap(normalise_scope_path(a), normalise_scope_path(b));
}

}  // namespace qz::utils
