/*
 * Confirms that a run still belongs to the identity a caller presents and hands back the row it
 * was checked against. The caller's paths are first turned into keys, then one database callback
 * reads the run, compares it and checks the session's own row. Nothing is written, and the first
 * failure ends the check.
 */
#include "merge_integration/store/merge_integration_ownership.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/app_error.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::merge_integration {
// The field name serves as the label passed along with the path; note that the two arguments swap
// places in the inner call.
Result<std::string> merge_integration_path_key(std::string_view field, std::string_view path) {
  return storage::canonical_path_key(path, field);
}

Result<storage::MergeIntegrationLedgerRow> recheck_merge_integration_ownership(
    storage::Database& database, std::string_view run_id, std::string_view session_id, std::string_view project_path,
    std::string_view worktree_path, std::string_view source_branch) {
  // Both keys are made before the connection is taken, so path work does not lengthen the hold on
  // the database, and a bad path fails without a query.
  QZ_TRY(const std::string project_key, merge_integration_path_key("project_path", project_path));
  QZ_TRY(const std::string worktree_key, merge_integration_path_key("worktree_path", worktree_path));
  // The comparison and the session check share one hold of the lock, so no
  // writer can move the run or the session between them.
  return database.with_connection([&](storage::Connection& connection) -> Result<storage::MergeIntegrationLedgerRow> {
    QZ_TRY(auto found, storage::read_merge_integration_run(connection, run_id));
    if (!found.has_value()) return fail(AppError::database(fmt::format("Merge integration run not found: {}", run_id)));
    const auto& run = *found;
    // All five must hold, and a mismatch in any of them gives the same message, which does not say
    // which one differed.
    const bool owns = run.status == "active" && run.current_session_id == session_id &&
                      run.project_path_key == project_key && run.source_worktree_key == worktree_key &&
                      run.source_branch == source_branch;
    if (!owns) {
      return fail(AppError::database(
          fmt::format("Merge integration run {} does not own the supplied active Git/session identity", run_id)));
    }
    // The base tree hash comes from the run, since the caller does not supply one. The session row
    // is thus checked against what the run recorded, not only against the caller's claims.
    QZ_TRY_VOID(storage::verify_durable_session_identity(connection, session_id, run.project_path_key,
                                                         run.source_worktree_key, run.source_branch,
                                                         run.session_base_tree_sha));
    return std::move(*found);
  });
}

}  // namespace qz::merge_integration
