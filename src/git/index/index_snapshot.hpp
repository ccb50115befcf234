#pragma once
// The live git index as bytes: taken before a write that may have to be
// undone, and read again to compare-and-swap against it.
//
// The index path is what `git rev-parse --git-path index` names (so linked
// worktrees and GIT_DIR layouts work), joined to the repository folder
// when relative. A link at the index is refused, never followed.
//
// The snapshot keeps the file's modification time with its bytes: git
// trusts an entry's stat data only when the entry is older than the index
// file, and reads the content of one changed in the same second as the
// index was written ("racily clean"). Bytes written back under a later time
// would vouch for such an entry and hide the change, so whoever writes them
// back dates the file as the snapshot was.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::git {

struct IndexSnapshot {
  std::filesystem::path index_path;
  std::optional<std::string> bytes;  // absent: the repository had no index file
  // The modification time of the very file the bytes were read from; absent
  // with the bytes.
  std::optional<fs::FileTime> modified;

  friend bool operator==(const IndexSnapshot&, const IndexSnapshot&) = default;
};

// Failures (kind unknown, message "Couldn't safely prepare the commit."):
// git cannot name the index (raw: git's or the runner's text), or the file
// exists but cannot be read (raw "Couldn't snapshot the Git index: {}").
// Blocking (runs git).
Result<IndexSnapshot, GitOpError> snapshot_git_index(const std::filesystem::path& repo);

// The whole index file; nothing when it does not exist; otherwise
// "Couldn't read the Git index: {}".
Result<std::optional<std::string>, std::string> read_live_index(const std::filesystem::path& index_path);

}  // namespace qz::git
