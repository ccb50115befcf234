#pragma once
// The process-wide mutex of a repository, shared by every git writer of
// this process that changes it. Keyed by the repository's git common
// folder, so a main checkout and its linked worktrees share one mutex.
// Mutexes are made on first use and live as long as the process. A holder
// that failed while holding it does not spoil it for the next one.

#include <filesystem>
#include <mutex>
#include <string>

namespace qz::git {

// The key: "git rev-parse --git-common-dir" (joined to the folder when
// relative; the folder itself when git fails or prints nothing), made
// canonical when it exists; inside a work tree the common folder of its
// discovered layout (git/paths/repository_layout.hpp), which a checkout's
// root keeps between calls. Linux paths are compared as canonical bytes:
// no case or separator folding. Blocking (may run git).
[[nodiscard]] std::string repository_mutex_key(const std::filesystem::path& folder);

// The mutex for `repository_mutex_key(folder)`; never destroyed.
[[nodiscard]] std::mutex& repository_mutex_for(const std::filesystem::path& folder);

}  // namespace qz::git
