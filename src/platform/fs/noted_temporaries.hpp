#pragma once
// Notes that let the next start remove what a killed write left in a folder
// the core does not own (a user's project), and nothing else of the user's.
// Before a temporary is created its path is written, durably, to a note of
// its own in a notes folder of the core's data; once the temporary has been
// renamed over its target or removed, the note goes. A note still there at
// the next start names a temporary of a write that never finished. Notes are
// made by the atomic writers that are handed a notes folder
// (atomic_write.hpp, copy_file.hpp). Blocking (files).

#include <filesystem>
#include <vector>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"

namespace qz::fs {

// The folder of the notes, created with the first note. Only one core uses
// it at a time (the one holding its data folder).
struct TemporaryNotes {
  std::filesystem::path folder;
};

// Writes the note of `temporary` (made absolute) and answers the note's
// path. Step on failure: "cannot note", with the temporary's path.
Result<std::filesystem::path, FileError> note_temporary(const TemporaryNotes& notes,
                                                        const std::filesystem::path& temporary);
// Removes a note. One that cannot be removed names a file that is gone or
// renamed by then, which the next start then finds nothing to remove at.
void clear_temporary_note(const std::filesystem::path& note);

// For the start, before any write: removes each noted file that is still
// there as an abandoned temporary (remove_abandoned_temporary: the name the
// writers gave it, a regular file, last changed before this process
// started), then every note. Answers the paths removed.
std::vector<std::filesystem::path> remove_noted_temporaries(const TemporaryNotes& notes);

}  // namespace qz::fs
