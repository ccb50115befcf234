#pragma once
// The identity of a directory, (st_dev, st_ino) of a descriptor opened
// without following links, compared before and after every rename or
// deletion instead of trusting paths; and the deletion of a tree bound to
// such an identity. Blocking (file system).

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

struct CleanupRootIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const CleanupRootIdentity&, const CleanupRootIdentity&) = default;
};

// A plain directory's identity, or "Could not inspect cleanup root {path}:
// {error}", "Cleanup root is not a regular directory: {path}", "Could not
// safely open cleanup root {path}: {error}", "Could not read cleanup-root
// identity {path}: {error}", "Cleanup root resolved to a reparse point or
// non-directory: {path}".
Result<CleanupRootIdentity, std::string> cleanup_root_identity(const std::filesystem::path& path);

// Deletes the directory `root` and everything below it through directory
// descriptors (openat, fdopendir, unlinkat), never following a link: a link
// is removed as itself. The root must still have `expected`'s identity when
// it is opened and when its own entry is removed; a folder on another device
// (a mount point) is refused rather than entered.
Result<void, std::string> remove_tree_with_identity(const std::filesystem::path& root,
                                                    const CleanupRootIdentity& expected);

}  // namespace qz::worktree
