/*
 * Turns a stored session row into the entry that the history lists show. build_resumable_entry
 * copies the row's fields and then adds changelog data from a second lookup, so each entry costs a
 * database call of its own. resumable_entry_of_closed_row is the stricter way in: it first
 * requires the row to carry the two values that the builder takes as arguments.
 */
#include "session_flows/history/resumable_session_entry.hpp"

#include "changelog/store/changelog_entries.hpp"

namespace qz::session_flows {

ResumableSessionEntry build_resumable_entry(storage::Database& database, const storage::PersistedSession& row,
                                            std::string closed_at, std::string cli_session_id) {
  // The close time and the resume token come from the arguments and not from the row, so a caller
  // can build an entry for a row that lacks either. The two changelog fields start out empty and
  // 0, which is what remains if the lookup below fails.
  ResumableSessionEntry entry{.session_id = row.id,
                              .name = row.name,
                              .project_path = row.project_path,
                              .model = row.model,
                              .closed_at = std::move(closed_at),
                              .cli_session_id = std::move(cli_session_id),
                              .icon_index = row.icon_index,
                              .recent_headlines = {},
                              .changelog_entry_count = 0,
                              .has_stored_messages = row.has_stored_messages,
                              .agent_id = row.agent_id,
                              .goal_summary = row.goal_summary,
                              .goal_pinned = row.goal_pinned,
                              .is_pinned = row.is_pinned,
                              .auto_continue = row.auto_continue,
                              .last_finished_at = row.last_finished_at,
                              .last_seen_at = row.last_seen_at,
                              .isolation = row.isolation,
                              .worktree_path = row.worktree_path,
                              .branch = row.branch,
                              .base_tree_sha = row.base_tree_sha,
                              .team_role = row.team_role};
  // The headlines only decorate the entry: a failed lookup must not hide a
  // session the user could resume.
  if (auto headlines = changelog::store::list_recent_changelog_headlines(database, row.id, 5); headlines.has_value()) {
    entry.recent_headlines = std::move(headlines->headlines);
    // The total is not the length of the list above: a session with 12 entries shows 5 headlines
    // and a count of 12.
    entry.changelog_entry_count = headlines->total;
  }
  return entry;
}

std::optional<ResumableSessionEntry> resumable_entry_of_closed_row(storage::Database& database,
                                                                   const storage::PersistedSession& row) {
  // Both optionals must be tested before the next line dereferences them.
  if (!row.cli_session_id || !row.closed_at) return std::nullopt;
  return build_resumable_entry(database, row, *row.closed_at, *row.cli_session_id);
}

}  // namespace qz::session_flows
