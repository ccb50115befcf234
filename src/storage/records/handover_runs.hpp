#pragma once
// Handover runs: the rows of handover_runs that say which handover owns a
// session's workspace. Reading one run, moving it through its phases and
// statuses under guards, listing the runs that still matter for ownership,
// and the two single-row readers of the snapshot save and the source
// ownership check. Argument checks run before the lock is taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/handover_run_record.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;
class Database;
class Row;

struct HandoverSnapshotIdentity {
  std::string source_session_id;
  std::optional<std::string> target_session_id;
  std::string target_provider;
  std::string status;
  friend bool operator==(const HandoverSnapshotIdentity&, const HandoverSnapshotIdentity&) = default;
};

// Maps the twelve handover_runs columns in table order.
Result<HandoverRunRecord, SqlError> map_handover_run_row(const Row& row);

// Accepts exactly the five phases; "Invalid handover run: unsupported phase
// <phase>" otherwise.
Result<void> parse_handover_phase(std::string_view phase);

// "Invalid handover run: run_id must not be empty" for a blank id (before the
// lock); "Load handover run failed: " + error. Absent when no row.
Result<std::optional<HandoverRunRecord>> load_handover_run(Database& database, std::string_view run_id);

// Moves an active run to a new phase and status (see the .cpp for the guard
// chain), reactivates the latest completed predecessor when the run leaves
// 'active', and returns the run as stored afterwards. Absent target: keep
// the stored one.
Result<HandoverRunRecord> set_handover_run_state(Database& database, std::string_view run_id,
                                           std::optional<std::string_view> target_session_id, std::string_view phase,
                                           std::string_view status);

// Runs that still hold or can give back workspace ownership, oldest first.
// "Prepare active handover query failed: ", "Query active handovers failed: ",
// "Read active handover row failed: " + error.
Result<std::vector<HandoverRunRecord>> list_active_handover_runs(Database& database);

// Single-row readers on the caller's connection.
Result<std::optional<HandoverSnapshotIdentity>, SqlError> read_handover_snapshot_identity(Connection& connection,
                                                                                          std::string_view run_id);
Result<std::int64_t, SqlError> count_active_handover_runs_for_source(Connection& connection,
                                                                     std::string_view source_session_id);

// The key under which two workspace paths are the same folder: the resolved
// path (realpath) when it exists, else the text without trailing slashes.
// Linux paths are case-sensitive, so nothing is folded.
std::string workspace_path_key(std::string_view path);

}  // namespace qz::storage
