#pragma once
// Changelog entries: one row of changelog_entries per recorded agent turn.
// Whole-row reads are tolerant past the eighth column: a value that cannot be
// read as its type falls back ('' for texts, 0 for counts, "[]" for
// `file_stats`, 1 for `repeat_count`) instead of failing the row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Database;
class Row;
}  // namespace qz::storage

namespace qz::changelog::store {

struct ChangelogEntryRow {
  std::string id;
  std::string session_id;
  std::string timestamp;
  std::string headline;
  std::string description;
  std::string category;
  std::string files_changed;
  std::int32_t turn_index = 0;
  std::string technical_details;
  std::string tools_summary;
  std::int32_t lines_added = 0;
  std::int32_t lines_removed = 0;
  std::int32_t tests_added = 0;
  std::string commit_hash;
  std::string branch;
  std::string snapshot_tree;
  std::string file_stats = "[]";
  std::string base_tree;
  std::int32_t repeat_count = 1;
  friend bool operator==(const ChangelogEntryRow&, const ChangelogEntryRow&) = default;
};

// The 19 columns of a whole-entry read, in ChangelogEntryRow order.
inline constexpr std::string_view kChangelogEntryColumns =
    "id, session_id, timestamp, headline, description, category, files_changed, turn_index, technical_details, "
    "tools_summary, lines_added, lines_removed, tests_added, commit_hash, branch, snapshot_tree, file_stats, "
    "base_tree, repeat_count";

// Maps the entry columns starting at `first` (0 for a plain entry read; a
// joined read passes the offset of the entry's first column). Columns
// first..first+7 are required; the rest fall back as described above.
Result<ChangelogEntryRow, storage::SqlError> map_changelog_entry_row(const storage::Row& row, int first = 0);

// The entry of that id and session on the caller's connection; a missing row
// is the "Query returned no rows" failure.
Result<ChangelogEntryRow, storage::SqlError> read_changelog_entry(storage::Connection& connection,
                                                                  std::string_view entry_id,
                                                                  std::string_view session_id);
// The entry of that id and session; a missing row is a failure.
// "Load changelog entry failed: " + error.
Result<ChangelogEntryRow> get_changelog_entry_row(storage::Database& database, std::string_view entry_id,
                                                  std::string_view session_id);
// The session's entries, newest turn first (then newest timestamp).
// "Prepare failed: ", "Query failed: ", "Row error: " + error.
Result<std::vector<ChangelogEntryRow>> list_changelog_entries(storage::Database& database, std::string_view session_id);

// An entry with the name of its session.
using ProjectChangelogEntry = std::pair<ChangelogEntryRow, std::string>;
// Every entry of the sessions whose project path is exactly this text, newest
// timestamp first. "Prepare failed: ", "Query failed: ", "Row error: " +
// error; the first unreadable row fails the whole list.
Result<std::vector<ProjectChangelogEntry>> list_project_changelog_entries(storage::Database& database,
                                                                          std::string_view project_path);

struct NewChangelogEntry {
  std::string_view id;
  std::string_view session_id;
  std::string_view timestamp;
  std::string_view headline;
  std::string_view description;
  std::string_view category;
  std::string_view files_changed;
  std::int32_t turn_index = 0;
  std::string_view technical_details;
  std::string_view tools_summary;
};
// The columns it does not name keep their defaults. "Insert changelog entry
// failed: " + error.
Result<void> insert_changelog_entry(storage::Database& database, const NewChangelogEntry& entry);
// "Delete changelog entry failed: " + error; an unknown id succeeds.
Result<void> delete_changelog_entry_row(storage::Database& database, std::string_view entry_id);

// Raises the entry's repeat count by one and stamps the new timestamp, then
// returns the entry as re-read. "Bump changelog repeat failed: " + error;
// "Changelog entry <id> was not found for session <session>" when the
// session does not own the entry (nothing changed).
Result<ChangelogEntryRow> bump_changelog_repeat(storage::Database& database, std::string_view entry_id,
                                                std::string_view session_id, std::string_view timestamp);

struct ChangelogHeadlines {
  std::vector<std::string> headlines;  // newest turn first
  std::int32_t total = 0;              // all entries of the session (0 when the count fails)
};
// A limit of 0 or less lists no headline but still counts.
Result<ChangelogHeadlines> list_recent_changelog_headlines(storage::Database& database, std::string_view session_id,
                                                           std::int32_t limit);

struct ChangelogSnapshotBase {
  std::string snapshot_tree;
  std::optional<std::string> branch;
  friend bool operator==(const ChangelogSnapshotBase&, const ChangelogSnapshotBase&) = default;
};
struct ChangelogTurnContext {
  // One past both the highest stored turn and the turn the session's digest
  // last folded, so a turn recorded after the newest entry was deleted still
  // reaches the digest.
  std::int32_t next_turn_index = 0;
  std::optional<ChangelogSnapshotBase> snapshot_base;
};
// "Load next changelog turn failed: ", "Load changelog snapshot base failed: " + error.
Result<ChangelogTurnContext> load_changelog_turn_context(storage::Database& database, std::string_view session_id);

}  // namespace qz::changelog::store
