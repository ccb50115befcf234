/*
 * Confirms that a merge integration run still belongs to the session and checkout a caller names.
 * The caller's two paths are first turned into keys, before the database is touched. Then, under
 * one hold of the lock, the run's ledger row is read and compared with the supplied values, and
 * the session's own row is compared with that ledger row. The first step that disagrees ends the
 * call with an error; if all agree, the caller gets the ledger row exactly as it was compared.
 */
#include "storage/records/merge_integration_ownership.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/app_error.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "storage/records/handover_runs.hpp"

namespace qz::storage {
namespace merge_integration_ownership_detail {

// The optional members mirror columns that may be NULL, so a session without a worktree or branch
// can still be read and is then turned down by the comparison, not by a decoding error.
struct SessionGitIdentity {
  std::string project_path;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
};

// Whether the session's durable row still names the run's project, worktree,
// branch and (when the run recorded one) base tree.
Result<void> check_session_carries_run_identity(Connection& connection, std::string_view session_id,
                                                const MergeIntegrationLedgerRow& run) {
  // Column numbers follow the SELECT below; changing the order of one without the other would put
  // a value in the wrong member.
  auto read_identity = [](const Row& row) -> Result<SessionGitIdentity, SqlError> {
    SessionGitIdentity identity;
    QZ_TRY(identity.project_path, row.text(0));
    QZ_TRY(identity.worktree_path, row.optional_text(1));
    QZ_TRY(identity.branch, row.optional_text(2));
    QZ_TRY(identity.base_tree_sha, row.optional_text(3));
    return identity;
  };
  // An unknown session id is not a query failure: `stored` is then empty and the comparison below
  // rejects it.
  QZ_TRY(auto stored,
         with_context(query_optional_row(connection,
                                         "SELECT project_path, worktree_path, branch, base_tree_sha FROM sessions "
                                         "WHERE id = ?1",
                                         read_identity, session_id),
                      "Query session Git identity failed: "));
  // The has_value tests come first because the later terms dereference. Paths are compared by key,
  // so the stored spelling may differ from the run's, while the branch must match exactly and a
  // NULL branch matches nothing. The base tree counts only if the run recorded one: a run without
  // it accepts a session holding "abc", but a run with "abc" refuses a session holding NULL.
  const bool carries =
      stored.has_value() && workspace_path_key(stored->project_path) == run.project_path_key &&
      stored->worktree_path.has_value() && workspace_path_key(*stored->worktree_path) == run.source_worktree_key &&
      stored->branch == run.source_branch &&
      (!run.session_base_tree_sha.has_value() || stored->base_tree_sha == run.session_base_tree_sha);
  if (!carries) {
    return fail(AppError::database(
        fmt::format("Session {} does not carry the Git identity of merge integration run {}", session_id, run.run_id)));
  }
  return {};
}

}  // namespace merge_integration_ownership_detail

// `field` serves only the message: a bad path passed as "worktree_path" fails with "Invalid
// worktree_path: ", the path and the detail.
Result<std::string> merge_integration_path_key(std::string_view field, std::string_view path) {
  auto key = canonicalize_display_path(path);
  if (!key.has_value()) {
    return fail(AppError::file_system(fmt::format("Invalid {}: {}: {}", field, path, key.error().display())));
  }
  return std::move(key).value();
}

Result<MergeIntegrationLedgerRow> recheck_merge_integration_ownership(Database& database, std::string_view run_id,
                                                                      std::string_view session_id,
                                                                      std::string_view project_path,
                                                                      std::string_view worktree_path,
                                                                      std::string_view source_branch) {
  QZ_TRY(const std::string project_key, merge_integration_path_key("project_path", project_path));
  QZ_TRY(const std::string worktree_key, merge_integration_path_key("worktree_path", worktree_path));
  // The comparison and the session check share one hold of the lock, so no
  // writer can move the run or the session between them.
  return database.with_connection([&](Connection& connection) -> Result<MergeIntegrationLedgerRow> {
    // This reader is the one for a lock already held, as it is inside this callback.
    QZ_TRY(auto found, read_merge_integration_run(connection, run_id));
    if (!found.has_value()) return fail(AppError::database(fmt::format("Merge integration run not found: {}", run_id)));
    const auto& run = *found;
    // Every term must hold. The session is matched with the current one, not the source: a run
    // started by session A and now carried by B accepts only B.
    const bool owns = run.status == "active" && run.current_session_id == session_id &&
                      run.project_path_key == project_key && run.source_worktree_key == worktree_key &&
                      run.source_branch == source_branch;
    if (!owns) {
      return fail(AppError::database(
          fmt::format("Merge integration run {} does not own the supplied active Git/session identity", run_id)));
    }
    // The ledger agreeing is not enough, since the session row is stored separately and may name
    // another worktree or branch by now.
    QZ_TRY_VOID(merge_integration_ownership_detail::check_session_carries_run_identity(connection, session_id, run));
    // `run` refers into `found`, so the move has to stay the last use of either.
    return std::move(*found);
  });
}

}  // namespace qz::storage
