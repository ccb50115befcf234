#pragma once
// One client's folder written into a ZIP archive at a path the user chose:
// documents and case folders as they lie, without the studio's own entries
// (dot names, the vault and templates folders, every client.json).

#include <string>

#include "practice/record_files.hpp"

namespace qz::practice {

// Answers `dest_path` as given. The archive is written in place: a failure
// after it was created leaves what was written so far.
StudioValue<std::string> export_client_zip(const std::string& root, const std::string& folder_name,
                                           const std::string& dest_path);

}  // namespace qz::practice
