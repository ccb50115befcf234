/*
 * Fetches changelog rows and converts them one by one in the order the store returns them, with
 * database errors turned into display text. A failed query returns before conversion starts, and
 * conversion has no failure path, so a caller gets either the full listing or an error, not part
 * of one.
 */
#include "changelog/changelog_entry_listing.hpp"

#include <utility>

#include "changelog/store/changelog_entries.hpp"
#include "core/displayed_error.hpp"
#include "storage/database.hpp"

namespace qz::changelog {

Result<std::vector<ChangelogEntry>, std::string>
list_session_changelog_entries(storage::Database &database,
                               const std::string &session_id) {
  QZ_TRY(auto rows,
         displayed(store::list_changelog_entries(database, session_id)));
  std::vector<ChangelogEntry> entries;
  entries.reserve(rows.size());
  for (auto &row : rows)
    entries.push_back(changelog_entry_from_row(std::move(row)));
  return entries;
}

Result<std::vector<ProjectChangelogEntry>, std::string>
list_project_changelog_entries(storage::Database &database,
                               const std::string &project_path) {
  QZ_TRY(auto rows, displayed(store::list_project_changelog_entries(
                        database, project_path)));
  std::vector<ProjectChangelogEntry> entries;
  entries.reserve(rows.size());
  // Bound by reference so that the row and the name can be moved out; the fetched vector is not
  // read again.
  for (auto &[row, name] : rows)
    entries.push_back(
        {changelog_entry_from_row(std::move(row)), std::move(name)});
  return entries;
}

Result<void, std::string> delete_changelog_entry(storage::Database &database,
                                                 const std::string &entry_id) {
  return displayed(store::delete_changelog_entry_row(database, entry_id));
}

} // namespace qz::changelog
