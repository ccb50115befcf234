/*
 * Resolves "." and ".." segments of a URL path, also when their dots are percent-encoded. The path
 * is split at slashes into a stack of views, which is then written out with a slash before each
 * segment, so the result starts with one even if the input did not.
 */
#include "core/url_dot_segments.hpp"

#include <algorithm>
#include <vector>

#include "core/unicode_case.hpp"

namespace qz {
namespace {

bool is_dot_segment(std::string_view segment) { return segment == "." || equal_ignoring_ascii_case(segment, "%2e"); }

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equal_ignoring_ascii_case(segment, ".%2e") || equal_ignoring_ascii_case(segment, "%2e.") ||
         equal_ignoring_ascii_case(segment, "%2e%2e");
}

}  // namespace

std::string remove_url_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  for (;;) {
    // Without a further slash find gives npos, which min turns into the path's end.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (is_double_dot_segment(segment)) {
      // At the root there is nothing to remove: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      // An empty last segment keeps the closing slash: "/a/b/.." gives "/a/".
      if (last) kept.emplace_back();
    } else if (is_dot_segment(segment)) {
      if (last) kept.emplace_back();
    } else {
      // Empty segments are kept as well, so "/a//b" stays unchanged.
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out.push_back('/');
    out += segment;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace qz
