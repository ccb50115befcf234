#pragma once
// Handover runs: the rows of handover_runs that say which handover owns a
// session's workspace. Reserving a run, storing its recovery snapshot,
// completing an interactive handover, reading one run, moving it through its
// phases and statuses under guards, listing the runs that still matter for
// ownership, and the check that a source holds no active run. Argument checks
// run before the lock is taken.
//
// The writers read the run back after they have released the lock, so the
// row returned can already show a later change by another caller; when that
// read-back finds nothing the write stays committed and the caller is told
// that it could not be loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/handover/store/handover_run_record.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Database;
class Row;
}  // namespace qz::storage

namespace qz::git {

struct HandoverSnapshotIdentity {
  std::string source_session_id;
  std::optional<std::string> target_session_id;
  std::string target_provider;
  std::string status;
  friend bool operator==(const HandoverSnapshotIdentity&, const HandoverSnapshotIdentity&) = default;
};

// What a reservation writes; texts are stored unchanged (blankness is only
// tested).
struct HandoverRunInput {
  std::string_view run_id;
  std::string_view source_session_id;
  std::optional<std::string_view> target_session_id;
  std::string_view source_workspace_path;
  std::string_view source_workspace_key;
  std::optional<std::string_view> source_branch;
  std::string_view target_provider;
  std::string_view phase;
};

// Maps the twelve handover_runs columns in table order.
Result<HandoverRunRecord, storage::SqlError> map_handover_run_row(const storage::Row& row);

// Accepts exactly the five phases; "Invalid handover run: unsupported phase
// <phase>" otherwise.
Result<void> parse_handover_phase(std::string_view phase);

// "Invalid handover run: run_id must not be empty" for a blank id (before the
// lock); "Load handover run failed: " + error. Absent when no row.
Result<std::optional<HandoverRunRecord>> load_handover_run(storage::Database& database, std::string_view run_id);

// Reserves a new active run. In the same transaction it completes the
// target-owned (or verified) run that handed this workspace key to the new
// run's source session, so the ownership chain moves on; if the insert fails
// (a duplicate id, or another active run for the source or the workspace
// key) the predecessor stays active. "Begin handover reservation failed: ",
// "Supersede predecessor handover failed: ", "Reserve handover run failed: ",
// "Commit handover reservation failed: " + error.
Result<HandoverRunRecord> insert_handover_run(storage::Database& database, const HandoverRunInput& input);

// Stores the interface's recovery snapshot on an active run after checking it
// against the run's stored identity. "Handover run not found: <id>",
// "Handover run <id> is already terminal (<status>)", the snapshot
// validator's text, "Save handover recovery snapshot failed: " + error,
// "Handover run <id> lost active ownership while saving recovery state".
Result<HandoverRunRecord> store_handover_recovery_snapshot(storage::Database& database, std::string_view run_id,
                                                           std::string_view payload);

// Ends an active interactive target-owned (or verified) run and gives the
// workspace back to the latest completed run that handed work into its
// source. Both updates commit together or not at all. "Handover run <id> is
// not an active interactive target-owned run", "Handover run <id> lost
// target ownership during completion", "Reactivate predecessor handover
// failed: " + error, ...
Result<HandoverRunRecord> complete_handover_run(storage::Database& database, std::string_view run_id);

// Fails with "The source cannot be restored while durable handover ownership
// is active" while the session is the source of an active run.
Result<void> ensure_handover_source_restorable(storage::Database& database, std::string_view source_session_id);

// Moves an active run to a new phase and status (see the .cpp for the guard
// chain), reactivates the latest completed predecessor when the run leaves
// 'active', and returns the run as stored afterwards. Absent target: keep
// the stored one.
Result<HandoverRunRecord> set_handover_run_state(storage::Database& database, std::string_view run_id,
                                                 std::optional<std::string_view> target_session_id,
                                                 std::string_view phase, std::string_view status);

// Runs that still hold or can give back workspace ownership, oldest first.
// "Prepare active handover query failed: ", "Query active handovers failed: ",
// "Read active handover row failed: " + error.
Result<std::vector<HandoverRunRecord>> list_active_handover_runs(storage::Database& database);

// Single-row readers on the caller's connection.
Result<std::optional<HandoverSnapshotIdentity>, storage::SqlError> read_handover_snapshot_identity(
    storage::Connection& connection, std::string_view run_id);
Result<std::int64_t, storage::SqlError> count_active_handover_runs_for_source(storage::Connection& connection,
                                                                              std::string_view source_session_id);

// The key under which two workspace paths are the same folder: the resolved
// path (realpath) when it exists, else the text without trailing slashes.
// Linux paths are case-sensitive, so nothing is folded.
std::string workspace_path_key(std::string_view path);

}  // namespace qz::git
