/*
 * Read-only queries about sessions. The lookups of one session share a template that takes the
 * lock, binds the id, maps at most one row and puts the caller's sentence before an error; each
 * lookup adds just its SELECT and a mapper. The message test, the icon index and the open-session
 * list call with_connection themselves, because their results are not an optional single row.
 */
#include "storage/records/session_lookups.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

namespace session_lookups_detail {

// The result type comes from the mapper: one yielding a string makes the lookup return an optional
// string. The session id is the sole bound value, so `sql` must use ?1 and no other parameter.
template <class Map>
auto lookup(Database& database, std::string_view lead, std::string_view sql, std::string_view session_id, Map map)
    -> Result<std::optional<query_detail::MappedValue<Map>>> {
  return database.with_connection(
      [&](Connection& connection) { return with_context(query_optional_row(connection, sql, map, session_id), lead); });
}

// `is_pinned` and `auto_continue` are read as 64-bit integers, true when not
// 0 (a stored 2 is true).
Result<bool, SqlError> read_flag(const Row& row) { return row.boolean(0); }

}  // namespace session_lookups_detail

Result<std::optional<SessionWorkspaceInfo>> get_session_workspace_info(Database& database,
                                                                       std::string_view session_id) {
  // The mapper reads by position, so its numbers must follow the SELECT list. The project path and
  // isolation are required text, while the last three columns may be NULL.
  return session_lookups_detail::lookup(
      database, "Get session workspace info failed: ",
      "SELECT project_path, isolation, worktree_path, branch, base_tree_sha FROM sessions WHERE id = ?1", session_id,
      [](const Row& row) -> Result<SessionWorkspaceInfo, SqlError> {
        SessionWorkspaceInfo info;
        QZ_TRY(info.project_path, row.text(0));
        QZ_TRY(info.isolation, row.text(1));
        QZ_TRY(info.worktree_path, row.optional_text(2));
        QZ_TRY(info.branch, row.optional_text(3));
        QZ_TRY(info.base_tree_sha, row.optional_text(4));
        return info;
      });
}

Result<std::optional<SessionWorktreeInfo>> get_session_worktree_info(Database& database, std::string_view session_id) {
  // Does not select isolation or the base tree, so an unreadable value in either cannot make this
  // lookup fail, as it would the workspace one.
  return session_lookups_detail::lookup(database, "Get session worktree info failed: ",
                                        "SELECT project_path, worktree_path, branch FROM sessions WHERE id = ?1",
                                        session_id, [](const Row& row) -> Result<SessionWorktreeInfo, SqlError> {
                                          SessionWorktreeInfo info;
                                          QZ_TRY(info.project_path, row.text(0));
                                          QZ_TRY(info.worktree_path, row.optional_text(1));
                                          QZ_TRY(info.branch, row.optional_text(2));
                                          return info;
                                        });
}

Result<std::optional<SessionRuntimeConfig>> get_session_runtime_config(Database& database,
                                                                       std::string_view session_id) {
  // A known session with neither column set yields a config holding two empty optionals, which
  // callers must tell apart from the nullopt of an unknown id.
  return session_lookups_detail::lookup(
      database, "Get session runtime config failed: ", "SELECT model, reasoning_effort FROM sessions WHERE id = ?1",
      session_id, [](const Row& row) -> Result<SessionRuntimeConfig, SqlError> {
        SessionRuntimeConfig config;
        QZ_TRY(config.model, row.optional_text(0));
        QZ_TRY(config.reasoning_effort, row.optional_text(1));
        return config;
      });
}

Result<std::optional<std::string>> get_session_status(Database& database, std::string_view session_id) {
  // The text is passed on unchecked; a status value unfamiliar to the caller is not an error here.
  return session_lookups_detail::lookup(database,
                                        "Get session status failed: ", "SELECT status FROM sessions WHERE id = ?1",
                                        session_id, [](const Row& row) { return row.text(0); });
}

Result<std::optional<bool>> get_session_pinned(Database& database, std::string_view session_id) {
  // Three outcomes matter to callers: nullopt for no such session, false for a stored 0, true for
  // another integer.
  return session_lookups_detail::lookup(database,
                                        "Get session pinned failed: ", "SELECT is_pinned FROM sessions WHERE id = ?1",
                                        session_id, session_lookups_detail::read_flag);
}

Result<std::optional<bool>> get_session_auto_continue(Database& database, std::string_view session_id) {
  return session_lookups_detail::lookup(
      database, "Get session auto_continue failed: ", "SELECT auto_continue FROM sessions WHERE id = ?1", session_id,
      session_lookups_detail::read_flag);
}

Result<bool> session_has_messages(Database& database, std::string_view session_id) {
  // SELECT EXISTS yields one row whatever the id, so an unknown session gives false, not nullopt,
  // and cannot be told from a session without messages.
  return database.with_connection([&](Connection& connection) {
    return with_context(
        query_one_value(connection, "SELECT EXISTS(SELECT 1 FROM session_messages WHERE session_id = ?1)",
                        &Row::boolean, session_id),
        "Query failed: ");
  });
}

Result<std::int32_t> next_session_icon_index(Database& database) {
  // Counts sessions of every status, closed ones included.
  QZ_TRY(std::int32_t count, database.with_connection([&](Connection& connection) {
    return with_context(query_one_value(connection, "SELECT COUNT(*) FROM sessions", &Row::int32), "Count failed: ");
  }));
  // With 9 sessions the next index is 9, with 10 it is 0 again and with 23 it is 3. Since only the
  // count matters, the index can repeat after a session row is removed.
  return count % 10;
}

Result<std::vector<std::string>> list_open_session_ids(Database& database) {
  return database.with_connection([&](Connection& connection) {
    // Team workers are included, unlike in the crashed-session listing, which also selects on
    // `was_open` but leaves them out.
    return query_list(connection, "SELECT id FROM sessions WHERE was_open = 1 ORDER BY created_at ASC",
                      kCommonListSentences, [](const Row& row) { return row.text(0); });
  });
}

}  // namespace qz::storage
