#pragma once
// How the merge integration guards and proofs compare directories. Linux
// paths are case-sensitive: no case or separator folding. Blocking (file
// system, git).

#include <optional>
#include <string>
#include <string_view>

namespace qz::merge_integration {

// Equal texts, or two existing directories with the same (st_dev, st_ino).
[[nodiscard]] bool is_same_directory(std::string_view a, std::string_view b);

// "git rev-parse --show-toplevel" in the path names the path itself.
[[nodiscard]] bool is_git_checkout_top_level(std::string_view path);

// The write path lies within the entry path, component by component: first
// as written (both absolute), else after both are resolved.
[[nodiscard]] bool path_is_inside(std::string_view write_path, std::string_view entry_path);

// The lexical half of path_is_inside: both absolute, component by component.
[[nodiscard]] bool path_is_lexically_inside(std::string_view write_path, std::string_view entry_path);

// The path as the file system resolves it, or nothing.
[[nodiscard]] std::optional<std::string> canonical_stored_path(std::string_view path);

}  // namespace qz::merge_integration
