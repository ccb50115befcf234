/*
 * Splits a path text at each "/" in one pass, without touching the file system and without folding
 * ".." into the part before it.
 */
#include "project_context/watch/watch_path_components.hpp"

namespace qz::project_context::watch_detail {

std::vector<PathComponent> split_path_components(std::string_view path) {
  std::vector<PathComponent> components;
  std::size_t position = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back({PathComponent::Kind::kRoot, {}});
    position = 1;
  }
  // True only for a path without a leading "/", so "./a" keeps its "." while "/./a" loses it.
  bool first = components.empty();
  while (position <= path.size()) {
    // npos is larger than any size, so the minimum turns a missing separator into the end of the
    // text.
    const std::size_t end = std::min(path.find('/', position), path.size());
    const std::string_view part = path.substr(position, end - position);
    position = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      // Only a leading "." of a relative path is kept; elsewhere it means nothing.
      if (first) components.push_back({PathComponent::Kind::kCurrent, {}});
    } else if (part == "..") {
      components.push_back({PathComponent::Kind::kParent, {}});
    } else {
      components.push_back({PathComponent::Kind::kNormal, part});
    }
    first = false;
  }
  return components;
}

}  // namespace qz::project_context::watch_detail
