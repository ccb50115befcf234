#pragma once
// Moves a linked checkout to another path of the same file system, as
// `git worktree move` would, without git reading every worktree of the
// repository on the way (a cost that grows with every live session). Only
// the plain case is moved here: the checkout's `.git` file and its
// administration name each other by absolute paths, it is not locked and
// it holds no submodule (no "modules" administration, no `.git` below its
// root). Git's record is then updated as git updates it: the
// administration's "gitdir" names the new place. Every other checkout is
// moved, or refused, by git itself.
//
// Blocking (file system, possibly git).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

// Moves `from` to `to` (which must not exist). A failure is git's own
// text, "validation failed, cannot move working tree: <why>" for a checkout
// whose links do not name each other, or the failed step with its cause;
// nothing has moved after a failure.
Result<void, std::string> relocate_linked_checkout(const std::filesystem::path& project,
                                                   const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qz::worktree
