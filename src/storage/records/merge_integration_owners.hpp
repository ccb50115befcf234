#pragma once
// What the worktree garbage collection needs of the supervised
// merge-integration ledger: the project and the source checkout of every
// active run, which must never be pruned or removed under it.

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

struct ActiveMergeIntegrationCheckout {
  std::string run_id;
  std::string project_path;
  std::string source_worktree_path;
  friend bool operator==(const ActiveMergeIntegrationCheckout&, const ActiveMergeIntegrationCheckout&) = default;
};

// Runs with status 'active', ordered by created_at then run_id. "Prepare
// merge integration ledger query failed: ", "Query merge integration ledger
// failed: " or "Decode merge integration ledger row failed: " + detail.
Result<std::vector<ActiveMergeIntegrationCheckout>> list_active_merge_integration_checkouts(Database& database);
Result<std::vector<ActiveMergeIntegrationCheckout>> list_active_merge_integration_checkouts(Connection& connection);

// The run id of the active run whose current session is `session_id`, if any
// (at most one: the ledger indexes active runs by session uniquely). "Query
// merge integration session owner failed: " + detail.
Result<std::optional<std::string>> find_active_merge_integration_run_for_session(Database& database,
                                                                                std::string_view session_id);
// The same on a connection whose lock the caller already holds.
Result<std::optional<std::string>> find_active_merge_integration_run_for_session(Connection& connection,
                                                                                 std::string_view session_id);

// One row of the ledger, column for column: the identity columns, the
// revision, the ledger status and the run's JSON payload.
struct MergeIntegrationLedgerRow {
  std::string run_id;
  std::int64_t schema_version = 1;
  std::int64_t revision = 0;
  std::string source_session_id;
  std::string current_session_id;
  std::string project_path;
  std::string project_path_key;
  std::string source_worktree_path;
  std::string source_worktree_key;
  std::string source_branch;
  std::string base_branch;
  std::optional<std::string> session_base_tree_sha = std::nullopt;
  std::string intent;
  std::string status;
  std::string payload_json;
  std::string created_at;
  std::string updated_at;
};

// The seventeen ledger columns in table order, for "SELECT {columns} FROM
// merge_integration_runs ...", and the mapper of such a row.
inline constexpr std::string_view kMergeIntegrationLedgerColumns =
    "run_id, schema_version, revision, source_session_id, current_session_id, project_path, project_path_key, "
    "source_worktree_path, source_worktree_key, source_branch, base_branch, session_base_tree_sha, intent, status, "
    "payload_json, created_at, updated_at";
Result<MergeIntegrationLedgerRow, SqlError> map_merge_integration_ledger_row(const Row& row);

// Nothing when no run has that id. "Load merge integration run failed: " + detail.
Result<std::optional<MergeIntegrationLedgerRow>> load_merge_integration_run(Database& database,
                                                                            const std::string& run_id);
// The same on a connection whose lock the caller already holds.
Result<std::optional<MergeIntegrationLedgerRow>> read_merge_integration_run(Connection& connection,
                                                                            std::string_view run_id);

}  // namespace qz::storage
