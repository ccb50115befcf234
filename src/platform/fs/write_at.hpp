#pragma once
// Writing and removing one entry of a folder that is already open, for
// callers that reached the folder by a walk that refused every link on the
// way (open_beneath): the name is resolved in that folder only, so a folder
// swapped for a link after the walk cannot redirect the write or the delete.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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
//
// The temporary is named ".{name}.{16 hex digits}.tmp" unless `naming` is
// given: then it is `prefix` followed by `random_characters` letters and
// digits (A-Z, a-z, 0-9), drawn anew on every collision, at most `max_draws`
// times; when every draw collided the call fails with EEXIST ("cannot
// create").
struct TemporaryNaming {
  std::string prefix;
  std::size_t random_characters = 6;
  std::uint32_t max_draws = 65'536;
};
Result<void, FileError> write_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                 std::optional<mode_t> mode,
                                                 const std::optional<TemporaryNaming>& naming = std::nullopt);

// unlinkat of `name` in `dir_fd`: a link is removed, never its target.
// Step text: "cannot remove".
Result<void, FileError> remove_file_at(int dir_fd, const std::string& name);

}  // namespace qz::fs
