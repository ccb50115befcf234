/*
 * Finds one entry by its id and session, then has git compare the two trees stored on it.
 */
#include "changelog/turn_diff.hpp"

#include "changelog/store/changelog_entries.hpp"
#include "core/app_error.hpp"

namespace qz::changelog {

Result<git::GitDiffResult, std::string> compute_changelog_turn_diff(storage::Database& database,
                                                                    std::string_view session_id,
                                                                    std::string_view entry_id,
                                                                    const std::filesystem::path& project_path) {
  auto entry = store::get_changelog_entry_row(database, entry_id, session_id);
  if (!entry) return fail(entry.error().display());
  // Checked before git is called, since an empty text names no tree. A missing tree is an ordinary
  // case and gives a default result, not an error.
  if (entry->base_tree.empty() || entry->snapshot_tree.empty()) return git::GitDiffResult{};
  return git::diff_name_status(project_path, entry->base_tree, entry->snapshot_tree);
}

}  // namespace qz::changelog
