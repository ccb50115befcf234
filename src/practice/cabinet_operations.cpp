/*
 * Creates and loads cabinets, lists their clients and turns a typed client name into a folder. The
 * state lives on disk: `cabinet.json` marks a cabinet, and a client is known by a `client.json` in
 * its own folder or by a fiche. `list_clients` merges the two sources; loading a cabinet uses it,
 * and so does the name look-up when its direct probes find nothing. Client operations first
 * resolve the name to a folder name, then ask for that folder's path. Writes of `cabinet.json`
 * happen under the cabinet's lock.
 */
#include "practice/cabinet_operations.hpp"

#include <algorithm>
#include <system_error>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "practice/builtin_templates.hpp"
#include "practice/folder_names.hpp"
#include "practice/portal/portal_endpoint.hpp"
#include "practice/vault_fiches.hpp"

namespace qz::practice {

namespace {

struct CaseTally {
  std::uint32_t count = 0;
  // Compared as text, so the smallest string wins: "2031-04-02" is kept over "2031-11-20". That is
  // the earliest date only among values written in one sortable layout.
  std::optional<std::string> earliest_hearing;
};

// A client without a `cases` folder gets an empty tally; a `cases` folder that exists but cannot
// be listed is an error.
StudioValue<CaseTally> tally_cases(const std::filesystem::path& client_folder) {
  CaseTally tally;
  const auto cases = client_folder / "cases";
  std::error_code error;
  if (!std::filesystem::exists(cases, error)) return tally;
  std::filesystem::directory_iterator it(cases, error);
  if (error) return fail("Failed to list cases in " + cases.string() + ": " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read cases entry: " + error.message());
    const auto record_path = it->path() / "case.json";
    std::error_code probe;
    if (!it->is_directory(probe) || !std::filesystem::exists(record_path, probe)) continue;
    // Counted before the record is read, so a damaged `case.json` loses only its hearing date:
    // three case folders with one unreadable record still give a count of 3.
    ++tally.count;
    auto record = read_case_json(record_path);
    if (!record || !record->next_hearing_at) continue;
    if (!tally.earliest_hearing || *record->next_hearing_at < *tally.earliest_hearing) {
      tally.earliest_hearing = record->next_hearing_at;
    }
  }
  // A failed increment turns the iterator into the end iterator and the loop simply stops. This
  // check is what tells a broken listing from a complete one.
  if (error) return fail("Failed to read cases entry: " + error.message());
  return tally;
}

}  // namespace

// `_templates` must match exactly, while the last name matches in any ASCII case. The document
// listing and the export filter use this test too, so a change here also changes what they show
// and pack.
bool is_ignored_folder(std::string_view name) {
  return name.starts_with('.') || name == "_templates" || equal_ignoring_ascii_case(name, "quillarbor");
}

StudioValue<std::vector<ClientSummary>> list_clients(const std::string& root_text) {
  const std::filesystem::path root(root_text);
  QZ_TRY_VOID(require_directory(root, "Cabinet"));
  std::vector<ClientSummary> clients;
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) return fail("Failed to list clients in " + root_text + ": " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read cabinet entry: " + error.message());
    const std::string name = to_valid_utf8(it->path().filename().string());
    std::error_code probe;
    if (is_ignored_folder(name) || !it->is_directory(probe)) continue;
    const auto record_path = it->path() / "client.json";
    if (!std::filesystem::exists(record_path, probe)) continue;
    // Unlike an unreadable case, an unreadable `client.json` fails the whole listing.
    QZ_TRY(ClientRecord record, read_client_json(record_path));
    QZ_TRY(CaseTally tally, tally_cases(it->path()));
    clients.push_back(ClientSummary{.name = record.name,
                                    .folder_name = name,
                                    .folder_path = (root / name).string(),
                                    .case_count = tally.count,
                                    .last_job_run_at = record.last_job_run_at,
                                    .last_portal_change_at = record.last_portal_change_at,
                                    .latest_portal_date = record.latest_portal_date,
                                    .next_hearing_at = tally.earliest_hearing,
                                    .archived = false});
  }
  if (error) return fail("Failed to read cabinet entry: " + error.message());
  // A failure to list the fiches is dropped: the result then holds the folder clients alone.
  if (auto fiches = list_client_fiches(root); fiches.has_value()) {
    for (auto& fiche : *fiches) {
      // The search covers fiches added earlier in this loop as well, so two fiches whose folder
      // names differ only in ASCII case yield one row.
      const bool listed = std::any_of(clients.begin(), clients.end(),
                                      [&](const ClientSummary& c) { return equal_ignoring_ascii_case(c.folder_name, fiche.folder_name); });
      if (listed) continue;
      clients.push_back(ClientSummary{.name = fiche.client.name,
                                      .folder_name = fiche.folder_name,
                                      .folder_path = fiche.folder_path,
                                      .case_count = 0,
                                      .last_job_run_at = fiche.client.last_job_run_at,
                                      .last_portal_change_at = fiche.client.last_portal_change_at,
                                      .latest_portal_date = fiche.client.latest_portal_date,
                                      .next_hearing_at = std::nullopt,
                                      .archived = fiche.archived});
    }
  }
  // Each name is lower-cased once and sorted beside its index, so the comparison does no case
  // conversion. Every index occurs once, which is why the summaries can be moved out below.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) keys.emplace_back(to_unicode_lower(clients[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ClientSummary> sorted;
  sorted.reserve(clients.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(clients[index]));
  return sorted;
}

StudioValue<CabinetView> load_cabinet(const std::string& root) {
  // Read first, so a folder without a readable `cabinet.json` fails before its clients are walked.
  QZ_TRY(CabinetRecord cabinet, read_cabinet_json(root));
  QZ_TRY(std::vector<ClientSummary> clients, list_clients(root));
  return CabinetView{.cabinet = std::move(cabinet), .root = root, .clients = std::move(clients)};
}

StudioValue<CabinetView> create_cabinet(const std::string& parent_path, const std::string& name,
                                        const std::string& practice_locale) {
  // Locale and name are checked before anything is created, so a bad argument leaves no folders
  // behind.
  QZ_TRY(PracticeLocale locale, parse_practice_locale(practice_locale));
  QZ_TRY(std::string folder_name, sanitize_folder_name(name));
  const std::filesystem::path parent(parent_path);
  std::error_code error;
  if (!std::filesystem::exists(parent, error)) {
    std::filesystem::create_directories(parent, error);
    if (error) return fail("Failed to create parent folder " + parent.string() + ": " + error.message());
  }
  QZ_TRY_VOID(require_directory(parent, "Parent folder"));
  const auto folder = parent / folder_name;
  // Tested before the emptiness check, which would refuse this folder too but with a less exact
  // message.
  if (std::filesystem::exists(folder / "cabinet.json", error)) {
    return fail("A cabinet already exists at " + folder.string() + ".");
  }
  // An existing empty folder is accepted and becomes the cabinet. A plain file of that name passes
  // this test and makes the folder creation below fail.
  if (std::filesystem::is_directory(folder, error)) {
    std::filesystem::directory_iterator it(folder, error);
    if (error) return fail("Failed to read " + folder.string() + ": " + error.message());
    if (it != std::filesystem::directory_iterator()) {
      return fail("Folder " + folder.string() + " already exists and is not empty.");
    }
  }
  std::filesystem::create_directories(folder / "_templates", error);
  if (error) return fail("Failed to create cabinet folders: " + error.message());
  // The record keeps the trimmed name as typed; only the folder carries the sanitized form.
  CabinetRecord record{.schema_version = 1,
                       .name = std::string(trim_white_space(name)),
                       .practice_locale = std::string(practice_locale_text(locale)),
                       .created_at = now_rfc3339(),
                       .portal_url = std::nullopt};
  {
    // The lock covers just this write and is released at the end of the block, before the vault
    // and the templates are set up.
    auto held = lock_cabinet(folder);
    QZ_TRY_VOID(write_json_atomic(folder / "cabinet.json", record));
  }
  (void)ensure_vault(folder);
  // A cabinet without its templates is still a cabinet: the next listing seeds again.
  (void)seed_builtin_templates(folder.string(), record.practice_locale);
  return CabinetView{.cabinet = std::move(record), .root = folder.string(), .clients = {}};
}

// An absent or blank address clears the stored one. A rejected address returns before the write,
// so the record on disk keeps its old value.
StudioValue<CabinetRecord> update_cabinet_portal(const std::string& root, const std::optional<std::string>& portal_url) {
  // Taken before the read, so the change is applied to the record as it stands under the lock.
  auto held = lock_cabinet(root);
  QZ_TRY(CabinetRecord record, read_cabinet_json(root));
  const std::string_view trimmed = portal_url ? trim_white_space(*portal_url) : std::string_view();
  if (trimmed.empty()) {
    record.portal_url = std::nullopt;
  } else {
    QZ_TRY_VOID(check_portal_url(trimmed));
    record.portal_url = std::string(trimmed);
  }
  QZ_TRY_VOID(write_json_atomic(std::filesystem::path(root) / "cabinet.json", record));
  return record;
}

// Tries the name as a folder name first, which avoids reading every client. Only when no fiche or
// `client.json` answers to it are all clients compared by display name and folder name.
StudioValue<std::string> resolve_client_folder(const std::string& root, const std::string& client_name) {
  std::optional<std::string> candidate;
  if (auto sanitized = sanitize_folder_name(client_name); sanitized.has_value()) {
    candidate = std::move(*sanitized);
  } else if (const std::string trimmed(trim_white_space(client_name)); is_plain_folder_name(trimmed)) {
    // A name the sanitizer refuses may still be that of an existing folder.
    candidate = trimmed;
  }
  if (candidate) {
    // The outer value says the read succeeded, the inner one that a fiche exists. A failed read is
    // not reported here; the folder probe gets its turn.
    if (auto fiche = read_client_fiche(root, *candidate); fiche.has_value() && fiche->has_value()) return *candidate;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(root) / *candidate / "client.json", error)) return *candidate;
  }
  QZ_TRY(std::vector<ClientSummary> clients, list_clients(root));
  const std::string_view trimmed = trim_white_space(client_name);
  // The first match in sorted order wins when several clients share a name.
  for (const auto& client : clients) {
    if (equal_ignoring_ascii_case(client.name, trimmed) || equal_ignoring_ascii_case(client.folder_name, trimmed)) return client.folder_name;
  }
  return fail("Client '" + client_name + "' was not found in this cabinet.");
}

// Expects a folder name, not a display name, and does not check that a folder built from the root
// and the name exists.
StudioValue<std::filesystem::path> client_folder_path(const std::string& root, const std::string& folder_name) {
  QZ_TRY(std::optional<VaultClient> fiche, read_client_fiche(root, folder_name));
  if (fiche) {
    if (auto folder = fiche_folder(root, *fiche)) return *folder;
  }
  // The name is about to be joined to the root, so it must be a single plain folder name.
  if (!is_plain_folder_name(folder_name)) return fail("Client '" + folder_name + "' was not found in this cabinet.");
  return std::filesystem::path(root) / folder_name;
}

}  // namespace qz::practice
