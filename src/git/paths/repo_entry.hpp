#pragma once
// Reaching one entry of a work tree by a repository-relative path without
// ever leaving the repository: the canonical repository folder is opened,
// then every parent folder of the path is opened below it with openat and
// O_NOFOLLOW, so a link (or "..") anywhere on the way stops the walk. The
// entry itself is not opened: callers lstat it (fstatat, no follow), read
// it, replace it (write_file_atomically_at) or remove it (remove_file_at)
// through the open parent, so a folder swapped for a link after the walk
// cannot redirect them.
//
// Git never reports a path below a linked folder, so refusing every link on
// the way loses nothing a change list or a merge can name.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

struct RepoEntry {
  fs::UniqueFd parent;  // the entry's folder, opened O_DIRECTORY
  std::string name;     // the last component
};

struct RepoEntryError {
  enum class Fault : std::uint8_t {
    kRoot,     // the repository folder cannot be resolved or opened
    kNoName,   // the path names no entry (empty, or only "." components)
    kOutside,  // ".." or a link on the way
    kParent,   // a parent folder cannot be opened (missing, not a folder, ...)
  };
  Fault fault = Fault::kParent;
  std::string text;  // the system error ("No such file or directory (os error 2)")
};

// `relative` is split at "/"; empty and "." components are skipped.
Result<RepoEntry, RepoEntryError> open_repo_entry(const std::filesystem::path& repository, const std::string& relative);

// The target text of the entry when it is a link (readlinkat; never
// followed); the errno otherwise (EINVAL: not a link).
Result<std::string, int> read_entry_link(const RepoEntry& entry);

}  // namespace qz::git
