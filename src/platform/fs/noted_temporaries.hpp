#pragma once
// Notes that let the next start remove what a killed write left in a folder
// the core does not own (a user's project, a vault, an agent's configuration
// folder), and nothing else of the user's. Before a temporary is created its
// path is written to a note of its own in a notes folder of the core's data;
// once the temporary has been renamed over its target or removed, the note
// goes. A note still there at the next start names a temporary of a write
// that never finished. Notes are made by the atomic writers
// (atomic_write.hpp, write_at.hpp, copy_file.hpp) and by writers of
// temporaries of their own naming. Blocking (files).

#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/persistence.hpp"

namespace qz::fs {

// The folder of the notes, created with the first note. Only one core uses
// it at a time (the one holding its data folder).
struct TemporaryNotes {
  std::filesystem::path folder;
};

// Handed to a writer whose temporaries a record of its own settles at the
// next start (a documentation folder's note, a staged vault copy): nothing is
// noted, and the writer removes the abandoned temporaries of its target by
// their name as a writer in the core's own folder does.
inline const TemporaryNotes kUnnoted{};

// For the rest of the process, once the start has removed what earlier runs
// noted: a writer handed no notes notes each temporary it makes in a folder
// outside `own_folder` (the data folder, whose temporaries the start finds
// by their names) in `notes`. Programs that never call it note nothing
// unless handed notes. Thread-safe.
void note_temporaries_outside(const std::filesystem::path& own_folder, TemporaryNotes notes);

// The notes for a temporary about to be made in the folder whose real path
// is `folder`: `given` when handed (none for kUnnoted); otherwise the
// process's when `folder` is outside its own folder; none otherwise.
[[nodiscard]] std::optional<TemporaryNotes> notes_for_folder(const TemporaryNotes* given,
                                                             const std::filesystem::path& folder);
// The real path of a folder, for its note: of a path (made absolute when it
// cannot be resolved), or of an open folder (none when it cannot be told).
[[nodiscard]] std::filesystem::path real_folder_path(const std::filesystem::path& folder);
[[nodiscard]] std::optional<std::filesystem::path> real_folder_path(int dir_fd);

// Writes the note of `temporary` (made absolute), flushed to disk with
// Persistence::kDurable (before the temporary exists: a power cut must not
// keep the temporary and lose its note), and answers the note's path. The
// temporary's name ends in ".tmp", as every writer's does. Step on failure:
// "cannot note", with the temporary's path.
Result<std::filesystem::path, FileError> note_temporary(const TemporaryNotes& notes,
                                                        const std::filesystem::path& temporary,
                                                        Persistence persistence = Persistence::kDurable);
// Removes a note (nothing for an empty path). One that cannot be removed names a file that is gone or
// renamed by then, which the next start then finds nothing to remove at.
void clear_temporary_note(const std::filesystem::path& note);

// For the start, before any write: removes each noted file that is still
// there as an abandoned temporary (remove_abandoned_temporary: a name ending
// in ".tmp", a regular file, last changed before this process started), then
// every note. Answers the paths removed.
std::vector<std::filesystem::path> remove_noted_temporaries(const TemporaryNotes& notes);

}  // namespace qz::fs
