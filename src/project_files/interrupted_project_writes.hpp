#pragma once
// What a write into a folder the core does not own (a project file, a vault
// note, an agent's or the scaffold's file in a project, a configuration file
// of the user's) killed before its rename leaves for the next start: the
// write's temporary beside the file, and its note in the data folder,
// "<data>/project-file-writes/<id>", made before the temporary is
// (platform/fs/noted_temporaries.hpp). The start removes the noted
// temporaries and nothing else there, so a file of the user's that only
// looks like one stays. Blocking (files).

#include <cstdio>
#include <filesystem>

#include "platform/fs/noted_temporaries.hpp"

namespace qz::project_files {

// Where the project file commands note their temporaries.
[[nodiscard]] fs::TemporaryNotes project_write_notes(const std::filesystem::path& data_dir);

// At start, before any command: removes the temporaries noted by earlier
// runs, with one "[startup] Removed the temporary of an interrupted write:
// <path>" line to `err` each, then has every writer note its temporaries
// outside the data folder there for the rest of the process; never fails.
void remove_interrupted_project_writes(const std::filesystem::path& data_dir, std::FILE* err);

}  // namespace qz::project_files
