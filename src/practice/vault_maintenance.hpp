#pragma once
// What the user does to a client's fiche without touching its folder:
// archive or unarchive it, move it to the vault's trash and back, and the
// vault's list of folders the cabinet watch ignores and its research folder.

#include <string>
#include <vector>

#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

StudioValue<std::vector<VaultClient>> list_trashed_fiches(const std::string& root);
StudioValue<VaultClient> archive_client(const std::string& root, const std::string& folder_name, bool archived);
StudioResult trash_client(const std::string& root, const std::string& folder_name);
// Refused while an active fiche of the same folder name exists: the restore
// would replace a client made or imported under that name since.
StudioValue<VaultClient> restore_trashed_client(const std::string& root, const std::string& folder_name);
// Adds the trimmed path unless an entry equal to it ignoring ASCII case is there.
StudioResult ignore_folder(const std::string& root, const std::string& folder_path);
StudioValue<std::string> ensure_research_folder(const std::string& root);

}  // namespace qz::practice
