#pragma once
// Session list rows: the `PersistedSession` record, its row reader and the
// listings of `sessions` that return it. Every listing holds the database
// lock for the whole read, returns every matching row or fails as a whole
// with "Prepare failed: ", "Query failed: " or "Row error: " + detail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;
class Database;
class Row;

// One row of `sessions` as the session listings return it. Field order is
// the interface's (and differs from the column order of the listings).
struct PersistedSession {
  std::string id;
  std::string name;
  std::string project_path;
  std::string status;
  std::string created_at;
  std::optional<std::string> model;
  std::int32_t icon_index = 0;
  std::optional<std::string> cli_session_id;
  std::optional<std::string> closed_at;
  bool has_stored_messages = false;
  std::string agent_id;
  std::optional<std::string> goal_summary;
  bool goal_pinned = false;
  bool is_pinned = false;
  bool auto_continue = false;
  std::optional<std::string> last_finished_at;
  std::optional<std::string> last_seen_at;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
  bool had_activity = false;
  std::optional<std::string> team_role;

  friend bool operator==(const PersistedSession&, const PersistedSession&) = default;
};

// Reads one row of the 23-column session select list; the first column that
// cannot be read is the row's failure.
Result<PersistedSession, SqlError> read_persisted_session_row(const Row& row);

// Every session, newest `created_at` first.
Result<std::vector<PersistedSession>> list_session_rows(Database& database);
// The same on a connection the caller has locked, for a caller that reads
// more in the same lock.
Result<std::vector<PersistedSession>> list_session_rows(Connection& connection);

// The id, status and worktree path of every worktree session that has a
// path, in no particular order: what the ownership checks of a checkout
// compare, without reading whole rows.
struct WorktreeSessionPath {
  std::string id;
  std::string status;
  std::string worktree_path;
};
Result<std::vector<WorktreeSessionPath>> list_worktree_session_paths(Database& database);
// Sessions the last run left open (`was_open` = 1), team workers excluded,
// oldest first.
Result<std::vector<PersistedSession>> list_crashed_session_rows(Database& database);
// Resumable finished sessions (closed or left open, with a CLI conversation
// id, and with activity or a stored message), most recently closed first; a
// negative limit lists every one.
Result<std::vector<PersistedSession>> list_recent_session_rows(Database& database, std::int32_t limit);
// The same, for one project.
Result<std::vector<PersistedSession>> list_project_session_history(Database& database, std::string_view project_path,
                                                                   std::int32_t limit);

}  // namespace qz::storage
