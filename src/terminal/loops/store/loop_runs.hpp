#pragma once
// Loop-run rows: the interface's loop runs, each an opaque JSON snapshot
// bound to a session. The store checks nothing inside the snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::terminal {

struct LoopRunRecord {
  std::string id;
  std::string project_path;
  std::string session_id;
  std::string status;
  std::string data_json;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const LoopRunRecord&, const LoopRunRecord&) = default;
};

// The run of that id, or nullopt. The statement stays cached: the interface
// reloads a loop on every step. "Get loop_run failed: " + error.
Result<std::optional<LoopRunRecord>> get_loop_run_row(storage::Database& database, std::string_view id);
// Most recently updated first; every project's, or one project's.
// "Prepare list loop_runs failed: ", "Query list loop_runs failed: ",
// "Row iterate failed: " + error.
Result<std::vector<LoopRunRecord>> list_loop_run_rows(storage::Database& database,
                                                      std::optional<std::string_view> project_path);
// "Delete loop_run failed: " + error; an unknown id succeeds.
Result<void> delete_loop_run_row(storage::Database& database, std::string_view id);
// Inserts the run, or updates it when the stored created_at is the same.
// "Upsert loop_run failed: " + error; "Update loop_run failed: created_at is
// immutable" when the id exists with another creation time (nothing written).
Result<void> upsert_loop_run_row(storage::Database& database, const LoopRunRecord& run);

// The first row's column 0 as required text (a NULL fails), with `key` bound
// as ?1, on the caller's connection; nullopt for no row.
Result<std::optional<std::string>, storage::SqlError> read_loop_week_row(storage::Connection& connection,
                                                                         std::string_view sql, std::string_view key);

// The week of the project's latest 'project_opened' event; absent when none.
// "Latest loop week: " + error (a NULL week included).
Result<std::optional<std::string>> latest_loop_week(storage::Database& database, std::string_view project_id_hash);

}  // namespace qz::terminal

template <>
struct qz::json::RecordTraits<qz::terminal::LoopRunRecord> {
  using R = terminal::LoopRunRecord;
  static constexpr std::string_view name = "LoopRunState";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("projectPath", &R::project_path), field("sessionId", &R::session_id),
                      field("status", &R::status), field("dataJson", &R::data_json), field("createdAt", &R::created_at),
                      field("updatedAt", &R::updated_at));
};
