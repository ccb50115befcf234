#pragma once
// Session row writes and deletion: the row session creation writes, renaming,
// the seen mark, the CLI conversation id lookup, and deleting sessions with
// the rows that hang on them. Each method holds the database lock for its
// whole run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/records/stored_session_row.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;
class Database;

struct NewSessionRow {
  std::string_view id;
  std::string_view name;
  std::string_view project_path;
  std::string_view status;  // session creation writes 'starting'
  std::string_view created_at;
  std::optional<std::string_view> model;  // absent stores NULL
  std::int32_t icon_index = 0;
  std::string_view agent_id;
};

// Writes the session's row. An existing row of the same id is updated in
// place (so its messages, changelog, digest, settings and terminal rows stay)
// and ends up exactly as a fresh insert would leave it: the eight given
// columns set, every other column back to its default or NULL. Returns the
// row it replaced, read under the same lock (none for a new id). Fails with
// "Insert session failed: " + error.
Result<std::optional<StoredSessionRow>> insert_session_row(Database& database, const NewSessionRow& session);

// Takes back what insert_session_row did: the row it replaced written back
// as it was ("Restore session failed: " + error), or, for a new id, the
// session deleted with its dependent rows (as delete_persisted_session_rows).
Result<void> undo_session_row_insert(Database& database, std::string_view session_id,
                                     const std::optional<StoredSessionRow>& replaced);

// Plain updates: an unknown id succeeds and changes nothing.
// "Rename session failed: " / "Mark session seen failed: " + error.
Result<void> rename_session_row(Database& database, std::string_view session_id, std::string_view name);
Result<void> mark_session_row_seen(Database& database, std::string_view session_id, std::string_view seen_at);

// The session's agent CLI conversation id; absent for an unknown session and
// for a NULL id. "Get cli_session_id failed: " + error.
Result<std::optional<std::string>> get_cli_session_id(Database& database, std::string_view session_id);

// Deletes the session's api_logs rows, every handover_lineage row naming it
// as source or target, and its sessions row (the foreign keys take its
// messages, digest, changelog entries and captures, settings and terminal
// instances). Runs on the caller's connection, inside the caller's lock and
// transaction; returns the number of sessions rows deleted (0 or 1) or the
// first failing statement's error, unworded.
Result<std::int64_t, SqlError> delete_session_cascade(Connection& connection, std::string_view session_id);

// Deletes one session in one transaction: a failure leaves all of it in
// place. Deleting an unknown id succeeds. "Begin transaction failed: ",
// "Delete session failed: ", "Commit failed: " + error.
Result<void> delete_persisted_session_rows(Database& database, std::string_view session_id);

// Deletes the sessions in one transaction, all or nothing; returns the number
// of sessions rows deleted (an id listed twice counts once, unknown ids not
// at all). "Begin transaction failed: ", "Delete session failed: ",
// "Commit failed: " + error.
Result<std::int64_t> delete_persisted_session_batch(Database& database, const std::vector<std::string>& session_ids);

}  // namespace qz::storage
