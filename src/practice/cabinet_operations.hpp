#pragma once
// Creating and loading a cabinet, listing its clients, and the client folder
// every client operation starts from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

StudioValue<CabinetView> create_cabinet(const std::string& parent_path, const std::string& name,
                                        const std::string& practice_locale);
StudioValue<CabinetView> load_cabinet(const std::string& root);
StudioValue<CabinetRecord> update_cabinet_portal(const std::string& root, const std::optional<std::string>& portal_url);

// The clients of a cabinet: folder clients, then fiche-only clients, sorted
// stably by their lower-cased names.
StudioValue<std::vector<ClientSummary>> list_clients(const std::string& root);

// Root entries that never hold clients: dot folders, `_templates`, the vault.
[[nodiscard]] bool is_ignored_folder(std::string_view name);

// The folder name of the client the user named.
StudioValue<std::string> resolve_client_folder(const std::string& root, const std::string& client_name);

// The one place a client's folder is: the fiche's `folderPath` when set,
// else the cabinet's folder of that name.
StudioValue<std::filesystem::path> client_folder_path(const std::string& root, const std::string& folder_name);

}  // namespace qz::practice
