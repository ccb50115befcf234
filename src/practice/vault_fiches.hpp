#pragma once
// The vault's client fiches: `Quillarbor/clients/<folder name>.json` for the
// active and archived clients, `Quillarbor/trash/` for the trashed ones.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "practice/record_files.hpp"
#include "practice/studio_records.hpp"

namespace qz::practice {

[[nodiscard]] std::filesystem::path vault_path(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path client_fiche_path(const std::filesystem::path& root, std::string_view folder_name);

[[nodiscard]] std::filesystem::path trashed_fiche_path(const std::filesystem::path& root, std::string_view folder_name);

// One fiche file read under `label` ("client fiche", "trashed fiche").
StudioValue<VaultClient> read_fiche_file(const std::filesystem::path& path, std::string_view label);

// Creates the vault's folders where missing.
StudioResult ensure_vault(const std::filesystem::path& root);

// The fiche kept for `folder_name`, none when the name is no plain folder
// name or there is no fiche; a fiche that does not read fails.
StudioValue<std::optional<VaultClient>> read_client_fiche(const std::filesystem::path& root,
                                                          std::string_view folder_name);

// The active fiches (no `trashedAt`), ordered by the lower-cased client name.
StudioValue<std::vector<VaultClient>> list_client_fiches(const std::filesystem::path& root);

// Writes the active fiche of a client (`clients/<folder name>.json`) from its
// record and folder, never trashed. A trashed fiche of the same name stays in
// the trash as it is. The earlier active fiche's `archived` is kept when it
// is the same client (the same id), so that an edit or a job's stamp never
// undoes an archive; any other client's fiche there is replaced unarchived.
StudioResult make_client_record(const std::filesystem::path& root, const ClientRecord& record,
                                const std::string& folder_name, const std::string& folder_path);

// The folder a fiche names: its `folderPath` when set, else the cabinet's
// folder of that name; none when the stored name is no plain component.
[[nodiscard]] std::optional<std::filesystem::path> fiche_folder(const std::filesystem::path& root,
                                                                const VaultClient& fiche);

}  // namespace qz::practice
