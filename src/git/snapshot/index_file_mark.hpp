#pragma once
// What tells one state of a live index file from another without asking
// git: the file's stamp (device, inode, size, modification and change
// times; git replaces the index by renaming a new file over it) and its
// content hash, the checksum git keeps in the file's last bytes (or, for an
// index written without one, a SHA-256 of the whole file).

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/file_stamp.hpp"

namespace qz::git {

struct IndexFileMark {
  qz::fs::FileStamp stamp;
  std::string checksum;
  friend bool operator==(const IndexFileMark&, const IndexFileMark&) = default;
};

// Nothing when there is no regular file at `index` (not following a link)
// or it cannot be read.
[[nodiscard]] std::optional<IndexFileMark> mark_index_file(const std::filesystem::path& index);

}  // namespace qz::git
