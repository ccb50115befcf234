#pragma once
// What identifies a checkout's ".git" entry, so that an answer remembered for
// the checkout can tell whether it still names the same repository. A ".git"
// folder changes its times with every lock file made in it: only a new folder
// (a new inode) means another repository, so a folder's stamp holds its
// device and inode alone. A ".git" file (a linked worktree's pointer) keeps
// its whole stamp and so also counts as new when it is rewritten.
//
// Blocking (one lstat); callable from any thread.

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/fs/file_stamp.hpp"

namespace qz::git {

// The stamp of a git entry as stat'ed: a folder's device and inode alone,
// a file's whole stamp.
[[nodiscard]] qz::fs::FileStamp git_entry_stamp(const struct stat& info);

// The identity of `checkout`/.git (not following a link), or nothing when
// there is no such entry.
[[nodiscard]] std::optional<qz::fs::FileStamp> dot_git_identity(const std::filesystem::path& checkout);

}  // namespace qz::git
