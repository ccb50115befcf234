#pragma once
// Replacing a file so that readers and crashes see either the old or the new
// bytes, never a mixture or an empty file.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"

namespace qz::fs {

// Writes `bytes` to a new temporary beside `target` (a unique name, opened
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC), sets exactly `mode`, fsyncs it,
// renames it over `target` and fsyncs the folder. The folder must exist.
// On failure the temporary is removed and `target` is untouched; the error
// names the failing step ("cannot create", "cannot set the mode of",
// "cannot write", "cannot flush", "cannot close", "cannot rename") and the
// temporary's path. A link at `target` is replaced, not followed.
Result<void, FileError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode = 0600);

}  // namespace qz::fs
