/*
 * Finds a path's final name by trimming text alone, without touching the file system; the result
 * is a view into the caller's string.
 */
#include "monitor/path_text.hpp"

namespace qz::monitor {

std::optional<std::string_view> last_path_component(std::string_view path) {
  // Trailing separators and "." components name the same folder.
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return std::nullopt;
    // "/work/shop/./" loses its slash, then "/.", and the next round ends with "shop".
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

}  // namespace qz::monitor
