#pragma once
// Replacing a file so that readers and crashes see either the old or the new
// bytes, never a mixture or an empty file.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/noted_temporaries.hpp"
#include "platform/fs/persistence.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

// Writes `bytes` to a new temporary beside `target` (a unique name
// ".{name}.{16 hex}.tmp", opened O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC), sets
// exactly `mode`, fsyncs it, renames it over `target` and fsyncs the folder
// (the two fsyncs only with Persistence::kDurable). The folder must exist.
// A `kill_step` names the crash-test step (core::kill_point) passed between
// the filled temporary and the rename.
// A temporary is noted (noted_temporaries.hpp) in `notes`, or without them
// in the process's notes when the folder is not the core's own: nothing
// there is removed by its name alone, the temporary's path is noted before
// it is created (the note as lasting as `persistence` says) and the note
// cleared once it is renamed or removed, and the next start removes what a
// kill left. A temporary noted nowhere (kUnnoted, the core's own folder, a
// program without process notes) is preceded by the removal of the
// abandoned temporaries of `target` that a killed write left there
// (abandoned_temporaries.hpp).
// On failure the temporary is removed and `target` is untouched; the error
// names the failing step ("cannot note", "cannot create", "cannot set the
// mode of", "cannot write", "cannot flush", "cannot close", "cannot rename")
// and the temporary's path. A link at `target` is replaced, not followed.
Result<void, FileError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                              mode_t mode = 0600, Persistence persistence = Persistence::kDurable,
                                              std::string_view kill_step = {},
                                              const TemporaryNotes* notes = nullptr);
// The same for a file whose temporary has a form of its own: `naming`,
// drawn anew on a collision, in place of ".{name}.{16 hex}.tmp"; the
// abandoned temporaries of that form are removed first. Noted nowhere.
Result<void, FileError> write_file_atomically_named(const std::filesystem::path& target, std::string_view bytes,
                                                    const DrawnName& naming, mode_t mode,
                                                    Persistence persistence = Persistence::kDurable,
                                                    std::string_view kill_step = {});

// The same in two halves, for writers that fill the temporary by name (an
// SQLite backup): a new empty temporary beside `target` with exactly `mode`
// (open on `fd`; the abandoned temporaries are removed first, or the
// temporary is noted, as above), then `replace_with_temporary`, which fsyncs
// and closes it, renames it over `target` and fsyncs the folder. Whoever
// gives up between the two removes the temporary (`discard_temporary`); both
// clear the note once the temporary is gone.
struct Temporary {
  std::filesystem::path path;
  UniqueFd fd;
  std::filesystem::path note;  // empty when none was made
};
Result<Temporary, FileError> create_temporary_beside(const std::filesystem::path& target, mode_t mode = 0600,
                                                     const TemporaryNotes* notes = nullptr);
Result<void, FileError> replace_with_temporary(Temporary temporary, const std::filesystem::path& target,
                                               Persistence persistence = Persistence::kDurable);
void discard_temporary(const Temporary& temporary);

}  // namespace qz::fs
