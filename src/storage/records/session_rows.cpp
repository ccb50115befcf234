/*
 * Lists sessions as full records. The four full-record SELECTs share one column list and differ in
 * filter, order and limit, and a single mapper reads their rows by position, so the column list
 * and the mapper must change together. Three of them run through a common helper, while the
 * complete listing first counts the rows to size its result. The worktree listing stands apart
 * with its own three columns and mapper.
 */
#include "storage/records/session_rows.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

namespace session_rows_detail {

// The 23 columns every session listing selects, in this order.
#define QZ_SESSION_COLUMNS                                                                                       \
  "s.id, s.name, s.project_path, s.status, s.created_at, s.model, s.icon_index, s.cli_session_id, s.closed_at, " \
  "EXISTS(SELECT 1 FROM session_messages sm WHERE sm.session_id = s.id)"
// The list is split after the EXISTS column so that the recent listing can put an alias there. The
// alias leaves positions unchanged: EXISTS is column 9 and this part starts at 10.
#define QZ_SESSION_COLUMNS_TAIL                                                                    \
  ", s.agent_id, s.goal_summary, s.goal_pinned, s.last_finished_at, s.last_seen_at, s.isolation, " \
  "s.worktree_path, s.branch, s.had_activity, s.is_pinned, s.base_tree_sha, s.auto_continue, s.team_role"

// Newest first, with no filter and no limit.
constexpr std::string_view kListAll =
    "SELECT " QZ_SESSION_COLUMNS QZ_SESSION_COLUMNS_TAIL " FROM sessions s ORDER BY s.created_at DESC";

// The NULL test is needed because in SQL NULL <> 'worker' is not true, so sessions without a team
// role would otherwise drop out. Oldest first, the reverse of the full listing.
constexpr std::string_view kListCrashed = "SELECT " QZ_SESSION_COLUMNS QZ_SESSION_COLUMNS_TAIL
                                          " FROM sessions s WHERE s.was_open = 1 AND (s.team_role IS NULL OR "
                                          "s.team_role <> 'worker') ORDER BY s.created_at ASC";

// Resumable: closed or left open, a CLI conversation to resume, and some
// work (activity or a stored message) worth resuming.
constexpr std::string_view kListRecent =
    "SELECT " QZ_SESSION_COLUMNS " AS has_msgs" QZ_SESSION_COLUMNS_TAIL
    " FROM sessions s WHERE (s.status = 'closed' OR s.was_open = 1) AND s.cli_session_id IS NOT NULL AND "
    "(s.had_activity = 1 OR EXISTS(SELECT 1 FROM session_messages sm WHERE sm.session_id = s.id)) "
    "ORDER BY COALESCE(s.closed_at, s.created_at) DESC LIMIT ?1";

// The same conditions as the recent listing, narrowed to one project by exact path text; a change
// to what counts as resumable belongs in both. A session without a closing time is ranked by its
// creation time. The limit is ?2 here but ?1 above.
constexpr std::string_view kListProjectHistory =
    "SELECT " QZ_SESSION_COLUMNS QZ_SESSION_COLUMNS_TAIL
    " FROM sessions s WHERE s.project_path = ?1 AND (s.status = 'closed' OR s.was_open = 1) AND "
    "s.cli_session_id IS NOT NULL AND (s.had_activity = 1 OR EXISTS(SELECT 1 FROM session_messages sm WHERE "
    "sm.session_id = s.id)) ORDER BY COALESCE(s.closed_at, s.created_at) DESC LIMIT ?2";

#undef QZ_SESSION_COLUMNS
#undef QZ_SESSION_COLUMNS_TAIL

// `args` are bound in the order given, the first to ?1, so callers must pass them in the numbering
// of their SQL.
template <class... Args>
Result<std::vector<PersistedSession>> list_sessions(Database& database, std::string_view sql, const Args&... args) {
  return database.with_connection([&](Connection& connection) {
    return query_list(connection, sql, kCommonListSentences, read_persisted_session_row, args...);
  });
}

}  // namespace session_rows_detail

// Stops at the first column that cannot be read, and that error becomes the result. Inserting a
// column in the middle of the shared list shifts every later number here; adding it at the end of
// the tail leaves the existing ones valid.
Result<PersistedSession, SqlError> read_persisted_session_row(const Row& row) {
  PersistedSession s;
  QZ_TRY(s.id, row.text(0));
  QZ_TRY(s.name, row.text(1));
  QZ_TRY(s.project_path, row.text(2));
  QZ_TRY(s.status, row.text(3));
  QZ_TRY(s.created_at, row.text(4));
  QZ_TRY(s.model, row.optional_text(5));
  QZ_TRY(s.icon_index, row.int32(6));
  QZ_TRY(s.cli_session_id, row.optional_text(7));
  QZ_TRY(s.closed_at, row.optional_text(8));
  // Column 9 is the computed EXISTS, not a stored column, so it reflects the messages present when
  // the query runs.
  QZ_TRY(s.has_stored_messages, row.flag32(9));
  QZ_TRY(s.agent_id, row.text(10));
  QZ_TRY(s.goal_summary, row.optional_text(11));
  QZ_TRY(s.goal_pinned, row.flag32(12));
  QZ_TRY(s.last_finished_at, row.optional_text(13));
  QZ_TRY(s.last_seen_at, row.optional_text(14));
  QZ_TRY(s.isolation, row.text(15));
  QZ_TRY(s.worktree_path, row.optional_text(16));
  QZ_TRY(s.branch, row.optional_text(17));
  QZ_TRY(s.had_activity, row.flag32(18));
  QZ_TRY(s.is_pinned, row.flag32(19));
  QZ_TRY(s.base_tree_sha, row.optional_text(20));
  QZ_TRY(s.auto_continue, row.flag32(21));
  QZ_TRY(s.team_role, row.optional_text(22));
  return s;
}

// For callers already inside with_connection; the Database overload below takes the lock and
// delegates here.
Result<std::vector<PersistedSession>> list_session_rows(Connection& connection) {
  // The full listing reads every session; counting first (an index count,
  // cheap) lets the records be built in place rather than moved again and
  // again as the list grows. A failed count only loses that hint.
  auto count = query_one_value(connection, "SELECT COUNT(*) FROM sessions", &Row::int64);
  // The sign is tested before the cast, as a negative count would turn into a huge unsigned
  // capacity. An empty table or a failed count gives 0, and the listing runs regardless.
  const std::size_t capacity = count.has_value() && *count > 0 ? static_cast<std::size_t>(*count) : 0;
  return query_list_with_capacity(connection, session_rows_detail::kListAll, kCommonListSentences, capacity,
                                  read_persisted_session_row);
}

Result<std::vector<PersistedSession>> list_session_rows(Database& database) {
  return database.with_connection([&](Connection& connection) { return list_session_rows(connection); });
}

Result<std::vector<WorktreeSessionPath>> list_worktree_session_paths(Database& database) {
  // The IS NOT NULL filter is what lets the mapper read worktree_path as required text. There is
  // no ORDER BY, so callers cannot rely on the order of the rows.
  constexpr std::string_view kSql =
      "SELECT id, status, worktree_path FROM sessions WHERE isolation = 'worktree' AND worktree_path IS NOT NULL";
  auto read = [](const Row& row) -> Result<WorktreeSessionPath, SqlError> {
    WorktreeSessionPath path;
    QZ_TRY(path.id, row.text(0));
    QZ_TRY(path.status, row.text(1));
    QZ_TRY(path.worktree_path, row.text(2));
    return path;
  };
  return database.with_connection(
      [&](Connection& connection) { return query_list(connection, kSql, kCommonListSentences, read); });
}

// Takes no limit, so every session still marked open, workers aside, is returned.
Result<std::vector<PersistedSession>> list_crashed_session_rows(Database& database) {
  return session_rows_detail::list_sessions(database, session_rows_detail::kListCrashed);
}

Result<std::vector<PersistedSession>> list_recent_session_rows(Database& database, std::int32_t limit) {
  return session_rows_detail::list_sessions(database, session_rows_detail::kListRecent, limit);
}

Result<std::vector<PersistedSession>> list_project_session_history(Database& database, std::string_view project_path,
                                                                   std::int32_t limit) {
  // The path must precede the limit, matching ?1 and ?2; the helper accepts arguments of other
  // types, so a swap would still compile.
  return session_rows_detail::list_sessions(database, session_rows_detail::kListProjectHistory, project_path, limit);
}

}  // namespace qz::storage
