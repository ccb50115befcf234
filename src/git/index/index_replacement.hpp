#pragma once
// Replacing the live git index without ever truncating it in place: the
// new bytes go to a temporary beside it (exclusive, no-follow), get the
// live file's permission bits and the given modification time, are
// flushed, renamed over the index, and the folder is flushed. A reader
// sees the old index or the new one, never a half-written file; a crash
// leaves the old one.
//
// The time is that of the index the bytes were taken from
// (IndexSnapshot::modified): git reads by content every entry no older
// than its index file, and a newer date would make it trust the stat data
// of an entry changed in the second that index was written.
//
// The caller holds git's `index.lock` (IndexLockGuard) so that no git
// process writes the index meanwhile. Blocking (file system).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/file_stamp.hpp"

namespace qz::git {

// Failure texts: "The Git index path has no parent directory.",
// "Couldn't create a replacement Git index: {}", "Couldn't write the
// replacement Git index: {}", "Couldn't preserve Git index permissions: {}",
// "Couldn't update the replacement Git index: {}", "Couldn't replace the Git
// index atomically: {}". On every failure the temporary is removed and the
// live index is untouched. Without a live index the new one gets what git
// gives a new index (0666 less the creation mask).
// Without a time the new file is dated when it is written (bytes no index
// file vouched for, such as entries git made without stat data).
Result<void, std::string> replace_index_atomically(const std::filesystem::path& index_path, std::string_view bytes,
                                                   const std::optional<fs::FileTime>& modified);

}  // namespace qz::git
