#pragma once
// Copying one file's bytes into a replaced target.

#include <sys/types.h>

#include <filesystem>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/noted_temporaries.hpp"

namespace qz::fs {

// Streams the content of `source` (a link there is followed) into a new
// temporary beside `target` with exactly `mode`, then replaces `target` with
// it as write_file_atomically does, noting the temporary in `notes` when
// given. Steps on failure: "cannot open" (the source), "cannot read", and
// those of write_file_atomically.
Result<void, FileError> copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                             mode_t mode = 0600, const TemporaryNotes* notes = nullptr);

}  // namespace qz::fs
