#pragma once
// What identifies a checkout's ".git" entry, so that an answer remembered for
// the checkout can tell whether it still names the same repository. A ".git"
// folder changes its times with every lock file made in it: only a new folder
// (a new inode) means another repository. A ".git" file (a linked worktree's
// pointer) also counts as new when it is rewritten.
//
// Blocking (one lstat); callable from any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qz::git {

struct DotGitIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;
  friend bool operator==(const DotGitIdentity&, const DotGitIdentity&) = default;
};

// The identity of `checkout`/.git, or nothing when there is no such entry.
[[nodiscard]] std::optional<DotGitIdentity> dot_git_identity(const std::filesystem::path& checkout);

}  // namespace qz::git
