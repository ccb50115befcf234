/*
 * Turns folders on disk into clients by writing a fiche for them, and files inbox proposals for
 * folders that look like clients. An import has two phases: check_folder_import decides without
 * writing and hands a FolderImport to write_folder_import, which makes the vault and the fiche.
 * For a parent folder the first phase covers the sub-folders before the second begins. The watch
 * takes the candidates of propose_client_folders, drops those ignored or already proposed, and
 * stores the shown path in the item's case_number, where accept_folder_client later finds it.
 */
#include "practice/folder_import.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/client_operations.hpp"
#include "practice/folder_names.hpp"
#include "practice/vault_fiches.hpp"

namespace qz::practice {
namespace {

// The error_code overload answers false instead of throwing for a path that is missing or cannot
// be examined. Links are followed, so a link to a directory counts as a folder.
bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// A list that cannot be read counts as empty, so the watch then goes on with nothing ignored.
std::vector<std::string> ignored_paths(const std::string& root) {
  auto ignored = read_json_record<std::vector<std::string>>(vault_path(root) / "ignored.json", "ignored.json");
  return ignored ? std::move(*ignored) : std::vector<std::string>();
}

std::string documents_detail(const std::vector<DocumentEntry>& documents) {
  if (documents.empty()) return "Empty folder.";
  std::string detail = "Documents: ";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    if (i > 0) detail += ", ";
    detail += documents[i].name;
  }
  return detail;
}

// A folder that passed every check of an import, and the key its fiche gets.
struct FolderImport {
  // The folder's own name, which becomes the client's name unchanged.
  std::string name;
  // `name` after sanitize_folder_name. Two folders may share it: "Ion?" and "Ion" both give "Ion".
  std::string folder_name;
  // The path as the caller gave it, not normalised.
  std::string folder_path;
};

// The checks of an import, in the order their refusals are answered;
// nothing is written.
StudioValue<FolderImport> check_folder_import(const std::string& root, const std::string& folder_path) {
  const std::filesystem::path folder(folder_path);
  if (!is_folder(folder)) return fail(std::string("That path is not a folder."));
  // A path ending in a separator has an empty filename, so its parent is asked: "/a/Ion/" gives
  // "Ion". For "/" both are empty and the next check refuses it.
  const std::string name = folder.lexically_normal().filename().empty()
                               ? folder.lexically_normal().parent_path().filename().string()
                               : folder.lexically_normal().filename().string();
  if (name.empty() || name == "/" || !is_valid_utf8(name)) return fail(std::string("Folder name is invalid."));
  if (is_ignored_folder(name)) return fail(std::string("That folder is reserved for Quillarbor."));
  QZ_TRY(std::string folder_name, sanitize_folder_name(name));
  QZ_TRY(std::optional<VaultClient> existing, read_client_fiche(root, folder_name));
  // import_parent_folder looks for the words "already a client" in this message to pass such a
  // folder over. Reword both together, or one existing client refuses the whole parent import.
  if (existing) return fail("'" + folder_name + "' is already a client.");
  return FolderImport{.name = name, .folder_name = std::move(folder_name), .folder_path = folder_path};
}

// Makes the vault and writes the checked folder's fiche. A failure of the
// document listing comes after the fiche: the folder is a client from then on.
StudioValue<ClientDetail> write_folder_import(const std::string& root, FolderImport planned) {
  QZ_TRY_VOID(ensure_vault(root));
  // One reading of the clock, so created_at and updated_at start equal.
  const std::string now = now_rfc3339();
  ClientRecord record;
  record.id = ids::new_uuid_v4();
  record.name = planned.name;
  record.created_at = now;
  record.updated_at = now;
  {
    // The lock covers only the writing of the fiche and is released before the documents are
    // listed.
    auto held = lock_cabinet(root);
    QZ_TRY_VOID(make_client_record(root, record, planned.folder_name, planned.folder_path));
  }
  QZ_TRY(std::vector<DocumentEntry> documents, list_client_documents(std::filesystem::path(planned.folder_path)));
  return ClientDetail{.client = std::move(record),
                      .folder_name = std::move(planned.folder_name),
                      .folder_path = std::move(planned.folder_path),
                      .documents = std::move(documents)};
}

}  // namespace

StudioValue<ClientDetail> import_client_folder(const std::string& root, const std::string& folder_path) {
  QZ_TRY(FolderImport planned, check_folder_import(root, folder_path));
  return write_folder_import(root, std::move(planned));
}

StudioValue<std::vector<ClientDetail>> import_parent_folder(const std::string& root, const std::string& parent_path) {
  if (!is_folder(parent_path)) return fail(std::string("That path is not a folder."));
  // Every sub-folder is checked before the first fiche is written: one that
  // cannot be imported refuses the call with the vault as it was.
  std::vector<FolderImport> planned;
  std::set<std::string> keys;
  std::error_code error;
  std::filesystem::directory_iterator it(parent_path, error);
  if (error) return fail("Failed to read folder: " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read entry: " + error.message());
    if (!is_folder(it->path()) || is_ignored_folder(to_valid_utf8(it->path().filename().string()))) continue;
    auto checked = check_folder_import(root, to_valid_utf8(it->path().string()));
    if (!checked) {
      if (checked.error().find("already a client") != std::string::npos) continue;
      return fail(std::move(checked).error());
    }
    // Two folders with one key: the first becomes the client, as it would
    // have been had each been imported in turn.
    if (keys.insert(checked->folder_name).second) planned.push_back(std::move(*checked));
  }
  // When increment(error) fails it makes the iterator equal to the end, so the loop stops and the
  // failure is seen here. Without this test a partly read folder would pass for a complete one.
  if (error) return fail("Failed to read entry: " + error.message());
  std::vector<ClientDetail> imported;
  // A failure here ends the call with an error, but the fiches written for earlier folders stay.
  for (auto& one : planned) {
    QZ_TRY(ClientDetail detail, write_folder_import(root, std::move(one)));
    imported.push_back(std::move(detail));
  }
  return imported;
}

StudioValue<std::vector<FolderCandidate>> propose_client_folders(const std::string& root) {
  QZ_TRY(std::vector<VaultClient> fiches, list_client_fiches(root));
  // Compared in lower case, so a folder "ION" is not proposed when a fiche has the folder name
  // "Ion".
  std::set<std::string> known;
  for (const auto& fiche : fiches) known.insert(to_unicode_lower(fiche.folder_name));
  std::vector<FolderCandidate> candidates;
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) return fail("Failed to scan cabinet: " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read cabinet entry: " + error.message());
    const std::string name = to_valid_utf8(it->path().filename().string());
    if (!is_folder(it->path()) || is_ignored_folder(name) || known.contains(to_unicode_lower(name)) ||
        path_has_metadata(it->path() / "client.json")) {
      continue;
    }
    candidates.push_back(FolderCandidate{.name = name, .folder_path = it->path().string()});
  }
  if (error) return fail("Failed to read cabinet entry: " + error.message());
  return candidates;
}

StudioValue<std::vector<InboxItem>> watch_cabinet(const std::string& root) {
  QZ_TRY(std::vector<FolderCandidate> candidates, propose_client_folders(root));
  QZ_TRY(std::vector<InboxItem> inbox, read_inbox_json(root));
  std::vector<InboxItem> filed;
  for (const auto& candidate : candidates) {
    // The ignored list and the inbox hold the path as the interface saw it;
    // the documents are listed through the folder's own bytes.
    const std::string shown_path = to_valid_utf8(candidate.folder_path);
    // Read afresh for every candidate: an ignore made during the run counts.
    const auto ignored = ignored_paths(root);
    if (std::any_of(ignored.begin(), ignored.end(),
                    [&](const std::string& path) { return equal_ignoring_ascii_case(path, shown_path); })) {
      continue;
    }
    // Only an unread item blocks a new one. Once it is marked read, a folder that is still no
    // client and not ignored is proposed again on the next run.
    const bool proposed = std::any_of(inbox.begin(), inbox.end(), [&](const InboxItem& item) {
      return item.type == "new_folder_client" && item.client_name == candidate.name && !item.read;
    });
    if (proposed) continue;
    // A failure from here on ends the run, while the items filed for earlier candidates stay in
    // the inbox.
    QZ_TRY(std::vector<DocumentEntry> documents, list_client_documents(candidate.folder_path));
    InboxItem item{.id = ids::new_uuid_v4(),
                   .type = "new_folder_client",
                   .client_name = candidate.name,
                   .case_slug = std::nullopt,
                   .case_number = shown_path,
                   .snapshot = std::nullopt,
                   .changes = std::nullopt,
                   .message = "New folder looks like a client (" + candidate.name + "). " + documents_detail(documents),
                   .created_at = now_rfc3339(),
                   .read = false};
    QZ_TRY(InboxItem added, add_inbox_item(root, std::move(item)));
    filed.push_back(std::move(added));
  }
  return filed;
}

}  // namespace qz::practice
