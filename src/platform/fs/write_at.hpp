#pragma once
// Writing and removing one entry of a folder that is already open, for
// callers that reached the folder by a walk that refused every link on the
// way (open_beneath): the name is resolved in that folder only, so a folder
// swapped for a link after the walk cannot redirect the write or the delete.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"

namespace qz::fs {

// Writes `bytes` to a new temporary in `dir_fd` (a unique name, opened
// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC), sets exactly `mode` when given (else
// the new file gets 0666 less the umask, as a checkout would), fsyncs it,
// renames it over `name` with renameat and fsyncs the folder. On failure the
// temporary is removed and `name` is untouched; the error names the step
// ("cannot create", "cannot set the mode of", "cannot write", "cannot flush",
// "cannot close", "cannot rename") and `name`. A link at `name` is
// replaced, not followed.
Result<void, FileError> write_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                 std::optional<mode_t> mode);

// unlinkat of `name` in `dir_fd`: a link is removed, never its target.
// Step text: "cannot remove".
Result<void, FileError> remove_file_at(int dir_fd, const std::string& name);

}  // namespace qz::fs
