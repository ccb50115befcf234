/*
 * Creates, reads and updates clients and lists the documents in their folders. A client's data may
 * stand in two places, a fiche in the vault and a `client.json` in the folder; the fiche wins when
 * reading, and updates write to both where `client.json` exists. Updates take the cabinet's lock
 * before reading the record, so the change is applied to its current state. Reading is not free of
 * writes: a client found without a fiche may be given one on the way.
 */
#include "practice/client_operations.hpp"

#include <algorithm>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/folder_names.hpp"
#include "practice/vault_fiches.hpp"

namespace qz::practice {

namespace {

// The client's record as the studio keeps it: the fiche's when there is
// one, else its folder's client.json.
StudioValue<ClientRecord> read_current_client(const std::string& root, const std::string& folder_name,
                                              const std::optional<VaultClient>& fiche) {
  // The fiche's copy is used even when a `client.json` exists and differs from it.
  if (fiche) return fiche->client;
  return read_client_json(std::filesystem::path(root) / folder_name / "client.json");
}

}  // namespace

namespace {

// What sets the two document listings apart. The texts are borrowed pointers that must live until
// the listing returns, and the filter is a plain function pointer, so a lambda given here cannot
// capture anything.
struct DocumentListing {
  const char* list_failure;  // followed by the error
  const char* entry_failure;
  bool (*passed_over)(std::string_view name);
};

// Lists one level only; subfolders appear as entries but are not entered. The filter sees the name
// after its conversion to valid UTF-8.
StudioValue<std::vector<DocumentEntry>> list_folder_documents(const std::filesystem::path& folder,
                                                              const DocumentListing& listing) {
  // Each entry is stored with its lower-cased name, so the sort converts no names while comparing.
  // Names with equal keys keep the directory's order.
  std::vector<std::pair<std::string, DocumentEntry>> keyed;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return fail(listing.list_failure + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail(listing.entry_failure + error.message());
    const std::string name = to_valid_utf8(it->path().filename().string());
    if (listing.passed_over(name)) continue;
    std::error_code probe;
    keyed.emplace_back(to_unicode_lower(name),
                       DocumentEntry{.name = name, .path = to_valid_utf8(it->path().string()),
                                     .is_dir = it->is_directory(probe)});
  }
  // The iterator becomes the end iterator when an increment fails, so without this check a listing
  // cut short would pass for a full one.
  if (error) return fail(listing.entry_failure + error.message());
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DocumentEntry> documents;
  documents.reserve(keyed.size());
  for (auto& [key, entry] : keyed) documents.push_back(std::move(entry));
  return documents;
}

// A client folder read without its fiche: the cabinet's own records and
// dot entries are not documents.
StudioValue<std::vector<DocumentEntry>> list_unrecorded_client_documents(const std::filesystem::path& folder) {
  // Kept in a local variable because the listing holds only a pointer to its characters.
  const std::string list_failure = "Failed to list documents in " + folder.string() + ": ";
  return list_folder_documents(folder, {.list_failure = list_failure.c_str(),
                                        .entry_failure = "Failed to read document entry: ",
                                        .passed_over = [](std::string_view name) {
                                          // Narrower than `is_ignored_folder`: a `_templates`
                                          // entry is shown here but hidden by
                                          // `list_client_documents`.
                                          return name == "cases" || name == "client.json" ||
                                                 name == "cabinet.json" || name.starts_with('.');
                                        }});
}

}  // namespace

// A folder that is not there gives an empty list, so a client whose fiche points at a missing
// folder can still be opened.
StudioValue<std::vector<DocumentEntry>> list_client_documents(const std::filesystem::path& folder) {
  if (!path_has_metadata(folder)) return std::vector<DocumentEntry>{};
  return list_folder_documents(folder, {.list_failure = "Failed to list documents: ",
                                        .entry_failure = "Failed to read document: ",
                                        .passed_over = [](std::string_view name) {
                                          return name == "cases" || name == "client.json" ||
                                                 is_ignored_folder(name);
                                        }});
}

StudioValue<ClientRecord> read_client_record(const std::string& root, const std::string& folder_name) {
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
  return read_current_client(root, folder_name, fiche);
}

// Expects a folder name. `change` runs under the lock and must set `updated_at` itself if that
// should move. A failure to write the fiche is returned here, whereas creating or editing a client
// ignores it.
StudioResult update_client_record(const std::string& root_text, const std::string& folder_name,
                                  const std::function<void(ClientRecord&)>& change) {
  const std::filesystem::path root(root_text);
  auto held = lock_cabinet(root);
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
  QZ_TRY(ClientRecord record, read_current_client(root_text, folder_name, fiche));
  change(record);
  const auto record_path = root / folder_name / "client.json";
  std::error_code error;
  // Only an existing `client.json` is rewritten; a client kept by its fiche alone does not gain
  // one.
  if (std::filesystem::exists(record_path, error)) QZ_TRY_VOID(write_json_atomic(record_path, record));
  // A job's stamp never brings a trashed client back: its fiche stays in the
  // trash, restorable, and only its folder's record is stamped.
  if (!fiche && path_has_metadata(trashed_fiche_path(root, folder_name))) return {};
  QZ_TRY(std::filesystem::path folder, client_folder_path(root_text, folder_name));
  return make_client_record(root, record, folder_name, folder.string());
}

StudioValue<ClientDetail> create_client(const std::string& root_text, const std::string& name) {
  // The record itself is not used; the read makes sure the root is a cabinet before a folder is
  // made in it.
  QZ_TRY_VOID(read_cabinet_json(root_text));
  const std::string trimmed(trim_white_space(name));
  if (trimmed.empty()) return fail(std::string("Client name cannot be empty."));
  QZ_TRY(std::string folder_name, sanitize_folder_name(trimmed));
  const std::filesystem::path root(root_text);
  const auto folder = root / folder_name;
  std::error_code error;
  // Looks at the entry itself without following links, so a dangling link also counts as a taken
  // name. If the status cannot be read, the attempt goes on to the folder creation below.
  if (std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found && !error) {
    return fail("A client folder named '" + folder_name + "' already exists.");
  }
  std::filesystem::create_directories(folder / "cases", error);
  if (error) return fail("Failed to create client folders: " + error.message());
  const std::string now = now_rfc3339();
  ClientRecord record;
  record.id = ids::new_uuid_v4();
  record.name = trimmed;
  record.created_at = now;
  record.updated_at = now;
  auto held = lock_cabinet(root);
  // This write decides success. The fiche that follows may fail unnoticed, since `get_client`
  // tries to make one for a client that has none.
  QZ_TRY_VOID(write_json_atomic(folder / "client.json", record));
  (void)make_client_record(root, record, folder_name, folder.string());
  return ClientDetail{.client = std::move(record), .folder_name = folder_name, .folder_path = folder.string(), .documents = {}};
}

// Tries the given name as a folder name in the vault first. Only without a fiche there is the name
// resolved, and then the fiche is looked up again under the resolved folder name.
StudioValue<ClientDetail> get_client(const std::string& root_text, const std::string& client_name) {
  const std::filesystem::path root(root_text);
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, client_name));
  if (fiche) {
    auto folder = fiche_folder(root, *fiche);
    // A fiche without a usable folder ends the search; no client of a similar name is tried in its
    // place.
    if (!folder) return fail("Client '" + client_name + "' was not found in this cabinet.");
    QZ_TRY(std::vector<DocumentEntry> documents, list_client_documents(*folder));
    return ClientDetail{.client = std::move(fiche->client),
                        .folder_name = std::move(fiche->folder_name),
                        .folder_path = std::move(fiche->folder_path),
                        .documents = std::move(documents)};
  }
  QZ_TRY(std::string folder_name, resolve_client_folder(root_text, client_name));
  // The resolved folder name may differ from the typed one, for example when a display name was
  // given, so a fiche may turn up now.
  QZ_TRY(std::optional<VaultClient> resolved_fiche, read_client_fiche(root, folder_name));
  QZ_TRY(std::filesystem::path folder, client_folder_path(root_text, folder_name));
  QZ_TRY(ClientRecord record, read_current_client(root_text, folder_name, resolved_fiche));
  // A missing folder is an error on this path, unlike the fiche path above.
  QZ_TRY(std::vector<DocumentEntry> documents, list_unrecorded_client_documents(folder));
  // A client seen without a fiche gets one, so the next look-up by its
  // folder name answers from the vault; a trashed client stays in the trash.
  if (!resolved_fiche && !path_has_metadata(trashed_fiche_path(root, folder_name))) {
    auto held = lock_cabinet(root);
    // Asked again under the lock, because a fiche may have been written since the first look and
    // must not be replaced by this older record.
    if (!path_has_metadata(client_fiche_path(root, folder_name))) {
      (void)make_client_record(root, record, folder_name, folder.string());
    }
  }
  return ClientDetail{.client = std::move(record),
                      .folder_name = std::move(folder_name),
                      .folder_path = folder.string(),
                      .documents = std::move(documents)};
}

// Goes through `get_client`, so listing documents can also create a missing fiche.
StudioValue<std::vector<DocumentEntry>> list_documents(const std::string& root, const std::string& client_name) {
  QZ_TRY(ClientDetail detail, get_client(root, client_name));
  // The explicit move is needed: returning a member of a local object would otherwise copy the
  // list.
  return std::move(detail.documents);
}

// Only the fields present in the patch change. A new display name does not rename the folder, so
// the client keeps its folder name.
StudioValue<ClientDetail> update_client(const std::string& root_text, const std::string& client_name,
                                        const ClientPatch& patch) {
  const std::filesystem::path root(root_text);
  QZ_TRY(std::string folder_name, resolve_client_folder(root_text, client_name));
  std::string trimmed_name;
  if (patch.name) {
    trimmed_name = std::string(trim_white_space(*patch.name));
    if (trimmed_name.empty()) return fail(std::string("Client name cannot be empty."));
  }
  // Declared outside the locked block, so the documents can be listed after the lock is released.
  ClientRecord record;
  std::filesystem::path folder;
  {
    auto held = lock_cabinet(root);
    QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
    QZ_TRY(record, read_current_client(root_text, folder_name, fiche));
    if (patch.name) record.name = trimmed_name;
    // Lists and contact fields replace the stored values whole and are kept as given; only the
    // name is trimmed and refused when blank.
    if (patch.name_aliases) record.name_aliases = *patch.name_aliases;
    if (patch.opponents) record.opponents = *patch.opponents;
    if (patch.notes) record.notes = *patch.notes;
    if (patch.phone) record.phone = *patch.phone;
    if (patch.email) record.email = *patch.email;
    if (patch.address) record.address = *patch.address;
    if (patch.extra_fields) record.extra_fields = *patch.extra_fields;
    record.updated_at = now_rfc3339();
    const auto record_path = root / folder_name / "client.json";
    std::error_code error;
    if (std::filesystem::exists(record_path, error)) QZ_TRY_VOID(write_json_atomic(record_path, record));
    QZ_TRY(folder, client_folder_path(root_text, folder_name));
    (void)make_client_record(root, record, folder_name, folder.string());
  }
  QZ_TRY(std::vector<DocumentEntry> documents, list_client_documents(folder));
  return ClientDetail{.client = std::move(record),
                      .folder_name = std::move(folder_name),
                      .folder_path = folder.string(),
                      .documents = std::move(documents)};
}

}  // namespace qz::practice
