/*
 * Locates, reads, lists and writes the JSON files that hold one client each below the cabinet's
 * `Quillarbor` folder. The path helpers only join names, and every fiche read goes through
 * read_fiche_file, so a damaged file gives the same kind of failure everywhere. A folder name that
 * is not plain counts as no fiche when reading but is an error when writing. Nothing here takes a
 * lock, so a caller that reads a fiche and writes it back has to hold the cabinet's lock across
 * both.
 */
#include "practice/vault_fiches.hpp"

#include <algorithm>
#include <system_error>

#include "core/unicode_case.hpp"
#include "practice/folder_names.hpp"

namespace qz::practice {

// The name is joined unchecked, so a caller must first pass it through is_plain_folder_name: a
// separator or ".." in it would lead out of the trash. ".json" is appended, not set as the
// extension, so "No.4" gives "No.4.json" and keeps its dot.
std::filesystem::path trashed_fiche_path(const std::filesystem::path& root, std::string_view folder_name) {
  return vault_path(root) / "trash" / (std::string(folder_name) + ".json");
}

StudioValue<VaultClient> read_fiche_file(const std::filesystem::path& path, std::string_view label) {
  QZ_TRY(std::string text, read_record_text(path, label));
  auto fiche = decode_vault_client(text);
  if (!fiche) return fail(parse_failure(path, label, fiche.error()));
  return std::move(*fiche);
}

std::filesystem::path vault_path(const std::filesystem::path& root) { return root / "Quillarbor"; }

std::filesystem::path client_fiche_path(const std::filesystem::path& root, std::string_view folder_name) {
  return vault_path(root) / "clients" / (std::string(folder_name) + ".json");
}

// Can be called again at no cost, since create_directories reports no error for a folder that
// exists. The first failure stops the loop and leaves the folders already made. "clients" comes
// first and also creates the parent, which is why its message speaks of the whole vault.
StudioResult ensure_vault(const std::filesystem::path& root) {
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"clients", "Failed to create Quillarbor vault: "},
      {"templates", "Failed to create vault templates: "},
      {"trash", "Failed to create vault trash: "},
      {"research", "Failed to create cabinet research folder: "},
  };
  for (const auto& [folder, failure] : kFolders) {
    std::error_code error;
    std::filesystem::create_directories(vault_path(root) / folder, error);
    if (error) return fail(failure + error.message());
  }
  return {};
}

StudioValue<std::optional<VaultClient>> read_client_fiche(const std::filesystem::path& root,
                                                          std::string_view folder_name) {
  if (!is_plain_folder_name(folder_name)) return std::optional<VaultClient>();
  const auto path = client_fiche_path(root, folder_name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::optional<VaultClient>();
  QZ_TRY(VaultClient fiche, read_fiche_file(path, "client fiche"));
  return std::optional<VaultClient>(std::move(fiche));
}

StudioValue<std::vector<VaultClient>> list_client_fiches(const std::filesystem::path& root) {
  const auto folder = vault_path(root) / "clients";
  // A vault that was never made lists as empty, so ensure_vault need not have run.
  if (!path_has_metadata(folder)) return std::vector<VaultClient>();
  std::vector<std::pair<std::string, VaultClient>> keyed;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return fail("Failed to list fiches: " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read fiche: " + error.message());
    if (it->path().extension() != ".json") continue;
    // One fiche that does not read fails the whole listing; it is not skipped.
    QZ_TRY(VaultClient fiche, read_fiche_file(it->path(), "client fiche"));
    if (fiche.trashed_at) continue;
    // The key is taken before the fiche is moved, and computed once per fiche instead of at each
    // comparison. Without lower-casing, "Zoe" would sort before "adam", because "Z" (0x5A) is
    // below "a" (0x61).
    std::string key = to_unicode_lower(fiche.client.name);
    keyed.emplace_back(std::move(key), std::move(fiche));
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops; this
  // check tells a broken listing from a complete one.
  if (error) return fail("Failed to read fiche: " + error.message());
  // By the client's name, as the listings show it; equal names keep the
  // folder's order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<VaultClient> fiches;
  fiches.reserve(keyed.size());
  for (auto& [key, fiche] : keyed) fiches.push_back(std::move(fiche));
  return fiches;
}

StudioResult make_client_record(const std::filesystem::path& root, const ClientRecord& record,
                                const std::string& folder_name, const std::string& folder_path) {
  if (!is_plain_folder_name(folder_name)) return fail("Invalid client folder name '" + folder_name + "'.");
  VaultClient fiche;
  fiche.client = record;
  fiche.folder_name = folder_name;
  fiche.folder_path = folder_path;
  const auto target = client_fiche_path(root, folder_name);
  // Only archiving changes the flag: a refresh of the same client's record
  // (an edit, a job's stamp) keeps it, while a new client (a new id) that
  // takes the name of an earlier fiche starts unarchived.
  if (path_has_metadata(target)) {
    // An earlier fiche that does not read counts as no match, so the new one is written
    // unarchived.
    if (auto kept = read_fiche_file(target, "client fiche"); kept.has_value() && kept->client.id == record.id) {
      fiche.archived = kept->archived;
    }
  }
  return write_json_atomic(target, vault_client_value(fiche));
}

// A set `folder_path` is used as it stands, without the plain-name check. Otherwise the folder
// lies directly in the cabinet, not in the vault: root "/cab" and name "Ada" give "/cab/Ada".
std::optional<std::filesystem::path> fiche_folder(const std::filesystem::path& root, const VaultClient& fiche) {
  if (!fiche.folder_path.empty()) return std::filesystem::path(fiche.folder_path);
  if (!is_plain_folder_name(fiche.folder_name)) return std::nullopt;
  return root / fiche.folder_name;
}

}  // namespace qz::practice
