#pragma once
// Component splitting of watcher paths, shared by the event handler and the
// inside-root check so that both read a path the same way.
//
// A path splits into a root separator (a leading "/"), "." only when it is the
// first part of a relative path, ".." and ordinary names; repeated and trailing
// separators and inner "." parts vanish. Two spellings of one path therefore
// give the same component list.

#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context::watch_detail {

struct PathComponent {
  enum class Kind { kRoot, kCurrent, kParent, kNormal };
  Kind kind;
  std::string_view text;  // the name for kNormal; empty otherwise

  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

// The components of `path`; the views point into `path`.
std::vector<PathComponent> split_path_components(std::string_view path);

}  // namespace qz::project_context::watch_detail
