#pragma once
// Replacing the live git index without ever truncating it in place: the
// new bytes go to a temporary beside it (exclusive, no-follow), get the
// live file's permission bits, are flushed, renamed over the index, and
// the folder is flushed. A reader sees the old index or the new one, never
// a half-written file; a crash leaves the old one.
//
// The caller holds git's `index.lock` (IndexLockGuard) so that no git
// process writes the index meanwhile. Blocking (file system).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// Failure texts: "The Git index path has no parent directory.",
// "Couldn't create a replacement Git index: {}", "Couldn't write the
// replacement Git index: {}", "Couldn't preserve Git index permissions: {}",
// "Couldn't update the replacement Git index: {}", "Couldn't replace the Git
// index atomically: {}". On every failure the temporary is removed and the
// live index is untouched. Without a live index the new one gets 0644.
Result<void, std::string> replace_index_atomically(const std::filesystem::path& index_path, std::string_view bytes);

}  // namespace qz::git
