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

namespace qz::storage {

class Connection;
class Database;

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

// The run id of the active run whose current session is `session_id`, if any
// (at most one: the ledger indexes active runs by session uniquely). "Query
// merge integration session owner failed: " + detail.
Result<std::optional<std::string>> find_active_merge_integration_run_for_session(Database& database,
                                                                                std::string_view session_id);

// One run of the ledger as the capability check reads it: the identity
// columns, the revision, the ledger status and the run's JSON payload.
struct MergeIntegrationLedgerRow {
  std::string run_id;
  std::int64_t revision = 0;
  std::string status;
  std::string current_session_id;
  std::string project_path;
  std::string source_worktree_path;
  std::string source_branch;
  std::string base_branch;
  std::string payload_json;
  std::string project_path_key;
  std::string source_worktree_key;
  std::optional<std::string> session_base_tree_sha = std::nullopt;
};

// Nothing when no run has that id. "Prepare merge integration ledger query
// failed: ", "Query merge integration ledger failed: " + detail.
Result<std::optional<MergeIntegrationLedgerRow>> load_merge_integration_run(Database& database,
                                                                            const std::string& run_id);
// The same on a connection whose lock the caller already holds.
Result<std::optional<MergeIntegrationLedgerRow>> read_merge_integration_run(Connection& connection,
                                                                            std::string_view run_id);

}  // namespace qz::storage
