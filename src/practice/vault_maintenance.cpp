/*
 * Changes the state of a client's fiche by rewriting its JSON file and, for the trash, by moving
 * it between the `clients` and `trash` folders. Each change checks the given name, takes the
 * cabinet lock, reads the fiche, makes sure the vault's folders exist and then writes. A move
 * writes the new file before it removes the old one, so a stop in between leaves two copies, not
 * none. The ignore list follows the same pattern of lock, read and write on a single file.
 */
#include "practice/vault_maintenance.hpp"

#include <algorithm>
#include <system_error>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/folder_names.hpp"
#include "practice/vault_fiches.hpp"

namespace qz::practice {
namespace {

// Runs before the lock and before any path is built from the name, so a bad name fails without
// touching the disk.
StudioResult require_plain_name(const std::string& folder_name) {
  if (!is_plain_folder_name(folder_name)) return fail(std::string("Folder name is invalid."));
  return {};
}


}  // namespace

// Entries come in the directory's own order, which is unspecified; unlike list_client_fiches,
// nothing is sorted or left out by its `trashed_at`. A missing trash folder gives an empty list,
// and one unreadable entry fails the call.
StudioValue<std::vector<VaultClient>> list_trashed_fiches(const std::string& root) {
  const auto folder = vault_path(root) / "trash";
  std::vector<VaultClient> fiches;
  if (!path_has_metadata(folder)) return fiches;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return fail("Failed to list trash: " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read trash: " + error.message());
    if (it->path().extension() != ".json") continue;
    QZ_TRY(VaultClient fiche, read_fiche_file(it->path(), "trashed fiche"));
    fiches.push_back(std::move(fiche));
  }
  // Reached with an error when an increment fails, since that also ends the loop; without it a
  // partial list would pass for the full one.
  if (error) return fail("Failed to read trash: " + error.message());
  return fiches;
}

StudioValue<VaultClient> archive_client(const std::string& root, const std::string& folder_name, bool archived) {
  QZ_TRY_VOID(require_plain_name(folder_name));
  // `held` lives until the function returns, so the lock spans the read and the write, and another
  // holder of it cannot change the fiche in between.
  auto held = lock_cabinet(root);
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
  if (!fiche) return fail("Client '" + folder_name + "' was not found.");
  fiche->archived = archived;
  QZ_TRY_VOID(ensure_vault(root));
  QZ_TRY_VOID(write_json_atomic(client_fiche_path(root, fiche->folder_name), vault_client_value(*fiche)));
  return std::move(*fiche);
}

StudioResult trash_client(const std::string& root, const std::string& folder_name) {
  QZ_TRY_VOID(require_plain_name(folder_name));
  auto held = lock_cabinet(root);
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
  if (!fiche) return fail("Client '" + folder_name + "' has no fiche to trash.");
  // The mark goes into the trash copy only; the active file is not rewritten, just removed below.
  fiche->trashed_at = now_rfc3339();
  QZ_TRY_VOID(ensure_vault(root));
  QZ_TRY_VOID(write_json_atomic(trashed_fiche_path(root, folder_name), vault_client_value(*fiche)));
  std::error_code error;
  std::filesystem::remove(client_fiche_path(root, folder_name), error);
  // The trash copy is already written at this point, so on this failure the fiche is in both
  // folders and still counts as active. A restore is then refused until the active file is gone.
  if (error) return fail("Failed to trash fiche: " + error.message());
  return {};
}

StudioValue<VaultClient> restore_trashed_client(const std::string& root, const std::string& folder_name) {
  QZ_TRY_VOID(require_plain_name(folder_name));
  auto held = lock_cabinet(root);
  const auto trashed = trashed_fiche_path(root, folder_name);
  if (!path_has_metadata(trashed)) return fail("No trash entry for '" + folder_name + "'.");
  QZ_TRY(VaultClient fiche, read_fiche_file(trashed, "trashed fiche"));
  // The stored name chooses the active file; it becomes a path only when it
  // is one plain component.
  if (!is_plain_folder_name(fiche.folder_name)) return fail(std::string("Folder name is invalid."));
  // A client made or imported under the name since the trashing holds the
  // active fiche: the restore would replace it, so it is refused.
  if (path_has_metadata(client_fiche_path(root, fiche.folder_name))) {
    return fail("An active client holds the name '" + fiche.folder_name +
                "': the trashed fiche was not restored over it.");
  }
  // Must be cleared before the write: list_client_fiches skips any fiche with `trashed_at` set, so
  // the restored client would stay hidden.
  fiche.trashed_at.reset();
  QZ_TRY_VOID(ensure_vault(root));
  // The target comes from the name stored in the fiche, while the trash entry was found by the
  // name passed in; the two can differ.
  QZ_TRY_VOID(write_json_atomic(client_fiche_path(root, fiche.folder_name), vault_client_value(fiche)));
  std::error_code error;
  std::filesystem::remove(trashed, error);
  if (error) return fail("Failed to leave trash: " + error.message());
  return fiche;
}

StudioResult ignore_folder(const std::string& root, const std::string& folder_path) {
  auto held = lock_cabinet(root);
  const auto file = vault_path(root) / "ignored.json";
  std::vector<std::string> ignored;
  if (path_has_metadata(file)) {
    QZ_TRY(ignored, read_json_record<std::vector<std::string>>(file, "ignored.json"));
  }
  const std::string entry(trim_white_space(folder_path));
  // With "/docs/old" in the list, adding " /Docs/Old " trims to "/Docs/Old", matches, and returns
  // success without rewriting the file.
  if (std::any_of(ignored.begin(), ignored.end(),
                  [&](const std::string& kept) { return equal_ignoring_ascii_case(kept, entry); })) {
    return {};
  }
  // The vault is made only once the list has been read: a damaged list is
  // refused before anything is created.
  QZ_TRY_VOID(ensure_vault(root));
  ignored.push_back(entry);
  return write_json_atomic(file, ignored);
}

// The returned text is made valid UTF-8, so for a root whose bytes are not, it differs from the
// path on disk.
StudioValue<std::string> ensure_research_folder(const std::string& root) {
  QZ_TRY_VOID(ensure_vault(root));
  return to_valid_utf8((vault_path(root) / "research").string());
}

}  // namespace qz::practice
