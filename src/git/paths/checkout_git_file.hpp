#pragma once
// Where a checkout's own git files are (HEAD and index live in the private
// git folder of a linked worktree): the entry the git folder holds under the
// name "git rev-parse --git-path <name>" gives, in that folder's canonical
// path. Never the target of a link at the name, which git's absolute form
// would name instead: a lock taken beside it, a file removed or read there
// stays the git folder's own. Asking git costs a process start,
// more than the work around it (the checkout lock, a private index), so the
// answer is kept per checkout and name, keyed by the checkout's canonical
// path, and used again only while the checkout's ".git" entry is the same
// one (device and inode; for a ".git" file also its change time) and the
// file is still there. A checkout without a ".git" entry of its own (a
// subfolder) always asks git. Blocking (may run git).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// The absolute path of `name` ("HEAD", "index", "MERGE_HEAD") in the
// checkout's git folder, or git's standard error (the runner's text) when git
// cannot name it.
Result<std::filesystem::path, std::string> locate_checkout_git_file(const std::filesystem::path& checkout,
                                                                    std::string_view name);

}  // namespace qz::git
