#pragma once
// Where a work tree's parts are, asked of git once per command and handed
// down to every step that needs them: one
//   git rev-parse --is-inside-work-tree --git-path index --path-format=absolute
//       --show-toplevel --git-common-dir --absolute-git-dir --show-prefix
// instead of a probe for each. The answer for a checkout's root (the folder
// holding its ".git" entry) is kept while that entry is the same one (device
// and inode; for a ".git" file also its change time) and the git folder is
// still there, like the paths of git/paths/checkout_git_file.hpp; at most 64
// checkouts. The lock is a leaf of the lock order, never held while git
// runs. Blocking (may run git).

#include <filesystem>
#include <optional>
#include <string>

namespace qz::git {

struct RepositoryLayout {
  std::filesystem::path top_level;   // the work tree's root
  std::filesystem::path common_dir;  // shared by all worktrees of the repository
  std::filesystem::path git_dir;     // this checkout's own git folder
  std::filesystem::path index_file;  // this checkout's index as its git folder holds it (it may not exist yet)
  std::string prefix;                // the folder asked about below top_level: "" or ending in "/"
  friend bool operator==(const RepositoryLayout&, const RepositoryLayout&) = default;
};

// Nothing when `folder` is not inside a work tree (no repository, a bare
// one, the .git folder itself) or git cannot say.
[[nodiscard]] std::optional<RepositoryLayout> discover_work_tree(const std::filesystem::path& folder);

}  // namespace qz::git
