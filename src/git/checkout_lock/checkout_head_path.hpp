#pragma once
// Where a checkout's own HEAD file is (the private git folder's HEAD for a
// linked worktree): what "git rev-parse --path-format=absolute --git-path
// HEAD" prints. Asking git costs a process start, far more than the lock
// itself, so the answer is kept per checkout, keyed by the checkout's
// canonical path, and used again only while the checkout's ".git" entry is
// the same one (device and inode; for a ".git" file also its change time)
// and the HEAD file is still there. A checkout without a ".git" entry of its own (a subfolder) always
// asks git. Blocking (may run git).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::git {

// The HEAD path, or git's standard error (the runner's text) when git
// cannot name it.
Result<std::filesystem::path, std::string> locate_checkout_head(const std::filesystem::path& checkout);

}  // namespace qz::git
