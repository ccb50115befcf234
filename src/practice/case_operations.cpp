/*
 * Creates, reads, lists and updates the cases of a client, each stored as a `case.json` in a
 * folder named by its slug. The public functions that take a client name first resolve it to a
 * folder, then work on paths below the cabinet root. Writers take the cabinet's lock before they
 * look at the case on disk, and hold it until the record is written. The slug is kept both in the
 * record and as the folder name, so a new number may mean moving the folder before the record is
 * saved.
 */
#include "practice/case_operations.hpp"

#include <algorithm>
#include <system_error>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/folder_names.hpp"

namespace qz::practice {

namespace {

// The locale is read from `cabinet.json` on each call, as it decides which case numbers are valid.
StudioValue<PracticeLocale> cabinet_locale(const std::string& root) {
  QZ_TRY(CabinetRecord cabinet, read_cabinet_json(root));
  return parse_practice_locale(cabinet.practice_locale);
}

// Expects a number already trimmed. The slug becomes a folder name, and an empty one, "." or ".."
// would point at the `cases` folder or its parent instead of a case.
StudioValue<std::string> numbered_slug(std::string_view trimmed_number, PracticeLocale locale) {
  QZ_TRY_VOID(validate_case_number(trimmed_number, locale));
  std::string slug = case_number_slug(trimmed_number);
  if (slug.empty() || slug == "." || slug == "..") return fail(std::string("Case number is not a valid folder name."));
  return slug;
}

StudioValue<std::filesystem::path> existing_case_json(const std::string& root, const std::string& folder,
                                                      const std::string& case_slug) {
  const auto path = case_json_path(root, folder, case_slug);
  std::error_code error;
  // The slug comes from the caller, so it must be a plain name before the disk is probed. Both
  // failures give the same message.
  if (!is_plain_folder_name(case_slug) || !std::filesystem::exists(path, error)) {
    return fail("Case '" + case_slug + "' was not found.");
  }
  return path;
}

// Lets a patch clear a field: " Room 2 " is stored as "Room 2", while "   " becomes null.
std::optional<std::string> trimmed_or_null(const std::string& text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

StudioValue<CaseRecord> create_case(const std::string& root, const std::string& client_name,
                                    const std::optional<std::string>& number) {
  QZ_TRY(PracticeLocale locale, cabinet_locale(root));
  QZ_TRY(std::string folder, resolve_client_folder(root, client_name));
  const std::string now = now_rfc3339();
  const std::string trimmed = number ? std::string(trim_white_space(*number)) : std::string();
  std::string slug;
  if (!trimmed.empty()) {
    QZ_TRY(slug, numbered_slug(trimmed, locale));
  } else {
    // A case without a number gets a folder name such as "draft-3f2a91bc". The record's id below
    // is a separate UUID, so the two do not match.
    slug = "draft-" + ids::new_uuid_v4().substr(0, 8);
  }
  const auto case_folder = case_folder_path(root, folder, slug);
  // Held across the existence test and the creation, so another holder of the lock cannot claim
  // the same slug in between.
  auto held = lock_cabinet(root);
  std::error_code error;
  // Any entry of that name blocks the slug, even a folder without a `case.json`.
  if (std::filesystem::exists(case_folder, error)) return fail("A case folder named '" + slug + "' already exists.");
  std::filesystem::create_directories(case_folder / "documents", error);
  if (error) return fail("Failed to create case folders: " + error.message());
  CaseRecord record;
  record.id = ids::new_uuid_v4();
  record.number = trimmed;
  record.number_slug = slug;
  record.status = trimmed.empty() ? "draft" : "open";
  record.created_at = now;
  record.updated_at = now;
  QZ_TRY_VOID(write_json_atomic(case_folder / "case.json", record));
  return record;
}

// Takes the client's folder name, not a display name. `change` runs with the lock held and must
// set `updated_at` itself if it should move. Changing `number_slug` here does not rename the
// folder.
StudioResult update_case_record(const std::string& root, const std::string& client_folder, const std::string& case_slug,
                                const std::function<void(CaseRecord&)>& change) {
  const auto path = case_json_path(root, client_folder, case_slug);
  auto held = lock_cabinet(root);
  QZ_TRY(CaseRecord record, read_case_json(path));
  change(record);
  return write_json_atomic(path, record);
}

StudioValue<CaseRecord> get_case(const std::string& root, const std::string& client_name,
                                 const std::string& case_slug) {
  QZ_TRY(std::string folder, resolve_client_folder(root, client_name));
  QZ_TRY(std::filesystem::path path, existing_case_json(root, folder, case_slug));
  return read_case_json(path);
}

StudioValue<std::vector<CaseRecord>> list_cases(const std::string& root, const std::string& client_name) {
  QZ_TRY(std::string folder, resolve_client_folder(root, client_name));
  const auto cases = std::filesystem::path(root) / folder / "cases";
  std::vector<CaseRecord> records;
  std::error_code error;
  if (!std::filesystem::exists(cases, error)) return records;
  std::filesystem::directory_iterator it(cases, error);
  if (error) return fail("Failed to list cases in " + cases.string() + ": " + error.message());
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return fail("Failed to read case entry: " + error.message());
    const auto path = it->path() / "case.json";
    std::error_code probe;
    // Entries without a `case.json` are passed over, but one that cannot be read fails the whole
    // list.
    if (!std::filesystem::exists(path, probe)) continue;
    QZ_TRY(CaseRecord record, read_case_json(path));
    records.push_back(std::move(record));
  }
  if (error) return fail("Failed to read case entry: " + error.message());
  // Timestamps are compared as text, the larger first; equal ones keep the order in which the
  // directory gave them.
  std::stable_sort(records.begin(), records.end(),
                   [](const CaseRecord& a, const CaseRecord& b) { return a.updated_at > b.updated_at; });
  return records;
}

// All changes are made to a copy in memory, so an invalid number or status returns with the disk
// untouched. Absent patch fields keep their stored values.
StudioValue<CaseRecord> update_case(const std::string& root, const std::string& client_name,
                                    const std::string& case_slug, const CasePatch& patch) {
  QZ_TRY(PracticeLocale locale, cabinet_locale(root));
  QZ_TRY(std::string folder, resolve_client_folder(root, client_name));
  auto held = lock_cabinet(root);
  QZ_TRY(std::filesystem::path path, existing_case_json(root, folder, case_slug));
  QZ_TRY(CaseRecord record, read_case_json(path));
  std::optional<std::string> new_slug;
  if (patch.number) {
    const std::string trimmed(trim_white_space(*patch.number));
    if (trimmed.empty()) {
      // Clearing the number keeps the slug, so the folder stays where it is. An open case falls
      // back to draft; a closed one stays closed.
      record.number.clear();
      if (record.status == "open") record.status = "draft";
    } else {
      QZ_TRY(std::string slug, numbered_slug(trimmed, locale));
      record.number = trimmed;
      if (record.status == "draft") record.status = "open";
      // Two spellings of a number may share a slug; then only the record changes and nothing is
      // moved.
      if (slug != record.number_slug) {
        record.number_slug = slug;
        new_slug = slug;
      }
    }
  }
  // Applied after the number, so an explicit status wins: a draft given a number and "closed" in
  // one patch ends closed.
  if (patch.status) {
    if (*patch.status != "draft" && *patch.status != "open" && *patch.status != "closed") {
      return fail("Invalid case status '" + *patch.status + "'. Expected draft, open, or closed.");
    }
    record.status = *patch.status;
  }
  if (patch.stage) record.stage = trimmed_or_null(*patch.stage);
  if (patch.court) record.court = trimmed_or_null(*patch.court);
  if (patch.section) record.section = trimmed_or_null(*patch.section);
  if (patch.object) record.object = trimmed_or_null(*patch.object);
  if (patch.parties) record.parties = *patch.parties;
  if (patch.next_hearing_at) record.next_hearing_at = trimmed_or_null(*patch.next_hearing_at);
  if (patch.notes) record.notes = *patch.notes;
  record.updated_at = now_rfc3339();
  if (!new_slug) {
    QZ_TRY_VOID(write_json_atomic(path, record));
    return record;
  }
  const auto new_folder = case_folder_path(root, folder, *new_slug);
  std::error_code error;
  // Needed before the rename, which on POSIX systems would quietly replace an empty folder of that
  // name.
  if (std::filesystem::exists(new_folder, error)) return fail("A case folder named '" + *new_slug + "' already exists.");
  std::filesystem::rename(case_folder_path(root, folder, case_slug), new_folder, error);
  if (error) return fail("Failed to rename case folder: " + error.message());
  // The old `case.json` moved along with its folder, so the new record has to be written at the
  // new path.
  QZ_TRY_VOID(write_json_atomic(new_folder / "case.json", record));
  return record;
}

}  // namespace qz::practice
