/*
 * Keeps the notes of unfinished project writes in one folder under the data folder, clears what
 * they name at start, and then registers that folder for later writes.
 */
#include "project_files/interrupted_project_writes.hpp"

#include <fmt/format.h>

namespace qz::project_files {

fs::TemporaryNotes project_write_notes(const std::filesystem::path& data_dir) {
  return fs::TemporaryNotes{data_dir / "project-file-writes"};
}

void remove_interrupted_project_writes(const std::filesystem::path& data_dir, std::FILE* err) {
  for (const auto& removed : fs::remove_noted_temporaries(project_write_notes(data_dir))) {
    fmt::print(err, "[startup] Removed the temporary of an interrupted write: {}\n", removed.string());
  }
  std::fflush(err);
  // Registering comes after the cleanup, so the removal above deals only with notes from before
  // this point.
  fs::note_temporaries_outside(data_dir, project_write_notes(data_dir));
}

}  // namespace qz::project_files
