#pragma once
// The re-check a supervised merge-integration run passes before anyone acts
// in its name: under the main-database lock, the run must still be active
// and bound to exactly the session, project, worktree and branch the caller
// holds, and the session's own row must still carry that identity. Paths are
// compared by their canonical keys, never by their texts. Reads only.
// Blocking (database, file system).

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

// The key a run stores for a path (`project_path_key`,
// `source_worktree_key`): canonical_path_key with `field` as its label.
Result<std::string> merge_integration_path_key(std::string_view field, std::string_view path);

// The freshly read run, or (first failure wins) the path-key failure,
// "Lock poisoned: {}", the read failure, "Merge integration run not found:
// {id}", "Merge integration run {id} does not own the supplied active
// Git/session identity", then verify_durable_session_identity's failures
// for the session's durable row (all database errors).
Result<storage::MergeIntegrationLedgerRow> recheck_merge_integration_ownership(
    storage::Database& database, std::string_view run_id, std::string_view session_id, std::string_view project_path,
    std::string_view worktree_path, std::string_view source_branch);

}  // namespace qz::merge_integration
