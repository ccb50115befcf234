#pragma once
// Whether two path texts name the same place on disk. The file system
// answers where it can: the deepest existing ancestor of each path is
// resolved (links followed) and the names that do not exist yet are
// appended unchanged. Where a path cannot be resolved at all, the two texts
// are compared byte for byte (Linux names that differ in case or in a
// backslash are other folders). Never changes anything on disk.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qz::platform {

// The absolute path with its deepest existing ancestor resolved by the file
// system and the missing names after it unchanged ("." and empty names
// dropped). Nothing when the path is empty, the current folder is gone or
// resolving the existing ancestor fails.
[[nodiscard]] std::optional<std::filesystem::path> canonicalize_allowing_missing_tail(
    const std::filesystem::path& path);

// True when both texts resolve to the same path, or, when either does not
// resolve, when the texts are identical.
[[nodiscard]] bool paths_match_normalized(std::string_view left, std::string_view right);

// paths_match_normalized with one side resolved once, for a path compared
// with many others (every session's worktree, every stored row).
class NormalizedPathMatch {
 public:
  explicit NormalizedPathMatch(std::string_view path);
  [[nodiscard]] bool matches(std::string_view other) const;

 private:
  std::string text_;
  std::optional<std::filesystem::path> resolved_;
  // The file the path names when it exists (device, inode).
  std::optional<std::pair<dev_t, ino_t>> identity_;
};

}  // namespace qz::platform
