/*
 * Carries out the user's decision on one inbox item, found by its id. Both accepting functions
 * check the item's type and the fields they need before they write anything, then leave the main
 * work to create_case or import_client_folder. The item is settled last, so a failure on the way
 * leaves it in the inbox: a case candidate is removed, a folder proposal only marked read.
 */
#include "practice/inbox_actions.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "practice/cabinet_operations.hpp"
#include "practice/case_operations.hpp"
#include "practice/folder_import.hpp"
#include "practice/folder_names.hpp"
#include "practice/portal_snapshot.hpp"

namespace qz::practice {
namespace {

// Returns a copy, so the caller's item does not depend on the list. The caller supplies the
// message for an unknown id.
StudioValue<InboxItem> find_item(const std::vector<InboxItem>& items, const std::string& id, std::string missing) {
  const auto found = std::find_if(items.begin(), items.end(), [&](const InboxItem& item) { return item.id == id; });
  if (found == items.end()) return fail(std::move(missing));
  return *found;
}

// Removes every item of `id`; re-read under the lock, so items another
// writer filed meanwhile are kept.
StudioValue<std::vector<InboxItem>> remove_items(const std::string& root, const std::string& id, bool require_found) {
  auto held = lock_cabinet(root);
  QZ_TRY(std::vector<InboxItem> items, read_inbox_json(root));
  const auto kept = std::erase_if(items, [&](const InboxItem& item) { return item.id == id; });
  // Dismissing an unknown id is an error. accept_new_case passes false, since another writer may
  // have removed the item while the case was being made.
  if (kept == 0 && require_found) return fail("Inbox item '" + id + "' was not found.");
  QZ_TRY_VOID(write_inbox_json(root, items));
  return items;
}

}  // namespace

StudioValue<std::vector<InboxItem>> dismiss_inbox_item(const std::string& root, const std::string& id) {
  return remove_items(root, id, true);
}

StudioValue<CaseRecord> accept_new_case(const std::string& root, const std::string& id) {
  QZ_TRY(std::vector<InboxItem> items, read_inbox_json(root));
  QZ_TRY(InboxItem item, find_item(items, id, "Inbox item '" + id + "' was not found."));
  if (item.type != "new_case_candidate") return fail(std::string("Only new-case candidates can be accepted."));
  if (!item.client_name) return fail(std::string("Inbox item is missing a client name."));
  const auto& snapshot = item.snapshot;
  if (!snapshot) return fail(std::string("Inbox item is missing a portal snapshot."));
  if (trim_white_space(snapshot->number).empty()) return fail(std::string("Inbox snapshot has no case number."));

  QZ_TRY(CaseRecord record, create_case(root, *item.client_name, snapshot->number));
  record.court = snapshot->court;
  record.section = snapshot->section;
  record.stage = snapshot->stage;
  // Taken from the same snapshot that is stored below, so the record and the stored snapshot
  // agree.
  record.last_snapshot_hash = snapshot_hash(*snapshot);
  record.updated_at = now_rfc3339();
  QZ_TRY(std::string folder, resolve_client_folder(root, *item.client_name));
  const auto case_folder = case_folder_path(root, folder, record.number_slug);
  {
    // Held only while the record is written; remove_items takes the lock itself later.
    auto held = lock_cabinet(root);
    QZ_TRY_VOID(write_json_atomic(case_folder / "case.json", record));
  }
  QZ_TRY_VOID(write_portal_snapshot(case_folder, *snapshot));
  QZ_TRY_VOID(remove_items(root, id, false));
  return record;
}

StudioValue<ClientDetail> accept_folder_client(const std::string& root, const std::string& id) {
  QZ_TRY(std::vector<InboxItem> items, read_inbox_json(root));
  QZ_TRY(InboxItem item, find_item(items, id, "Inbox item was not found."));
  if (item.type != "new_folder_client") return fail(std::string("That inbox item is not a new folder."));
  std::string folder_path;
  // For a folder proposal case_number holds the folder's path, as watch_cabinet files it. Without
  // one, the client name is taken as a folder directly under the root.
  if (item.case_number && !trim_white_space(*item.case_number).empty()) {
    folder_path = *item.case_number;
  } else if (item.client_name) {
    folder_path = to_valid_utf8((std::filesystem::path(root) / *item.client_name).string());
  } else {
    return fail(std::string("Inbox item is missing a folder path."));
  }
  // Imported before the item is marked read, so a refused import leaves the proposal unread. The
  // result of marking it is dropped, because the client already exists by then.
  QZ_TRY(ClientDetail detail, import_client_folder(root, folder_path));
  (void)ack_inbox_item(root, id);
  return detail;
}

}  // namespace qz::practice
