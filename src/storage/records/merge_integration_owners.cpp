#include "storage/records/merge_integration_owners.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::storage {

Result<std::vector<ActiveMergeIntegrationCheckout>> list_active_merge_integration_checkouts(Database& database) {
  constexpr ListSentences kSentences{"Prepare merge integration ledger query failed: ",
                                     "Query merge integration ledger failed: ",
                                     "Decode merge integration ledger row failed: "};
  return database.with_connection([&](Connection& connection) {
    return query_list(connection,
                      "SELECT run_id, project_path, source_worktree_path FROM merge_integration_runs "
                      "WHERE status = 'active' ORDER BY created_at, run_id",
                      kSentences, [](const Row& row) -> Result<ActiveMergeIntegrationCheckout, SqlError> {
                        ActiveMergeIntegrationCheckout run;
                        QZ_TRY(run.run_id, row.text(0));
                        QZ_TRY(run.project_path, row.text(1));
                        QZ_TRY(run.source_worktree_path, row.text(2));
                        return run;
                      });
  });
}

Result<std::optional<std::string>> find_active_merge_integration_run_for_session(Database& database,
                                                                                std::string_view session_id) {
  return database.with_connection([&](Connection& connection) {
    return with_context(query_optional_value(connection,
                                             "SELECT run_id FROM merge_integration_runs "
                                             "WHERE status = 'active' AND current_session_id = ?1 "
                                             "ORDER BY created_at, run_id LIMIT 1",
                                             &Row::text, session_id),
                        "Query merge integration session owner failed: ");
  });
}

Result<std::optional<MergeIntegrationLedgerRow>> read_merge_integration_run(Connection& connection,
                                                                            std::string_view run_id) {
  QZ_TRY(Statement statement,
         with_context(connection.prepare("SELECT run_id, revision, status, current_session_id, project_path, "
                                         "source_worktree_path, source_branch, base_branch, payload_json, "
                                         "project_path_key, source_worktree_key, session_base_tree_sha "
                                         "FROM merge_integration_runs WHERE run_id = ?1"),
                      "Prepare merge integration ledger query failed: "));
  auto read_row = [](const Row& row) -> Result<MergeIntegrationLedgerRow, SqlError> {
    MergeIntegrationLedgerRow run;
    QZ_TRY(run.run_id, row.text(0));
    QZ_TRY(run.revision, row.int64(1));
    QZ_TRY(run.status, row.text(2));
    QZ_TRY(run.current_session_id, row.text(3));
    QZ_TRY(run.project_path, row.text(4));
    QZ_TRY(run.source_worktree_path, row.text(5));
    QZ_TRY(run.source_branch, row.text(6));
    QZ_TRY(run.base_branch, row.text(7));
    QZ_TRY(run.payload_json, row.text(8));
    QZ_TRY(run.project_path_key, row.text(9));
    QZ_TRY(run.source_worktree_key, row.text(10));
    QZ_TRY(run.session_base_tree_sha, row.optional_text(11));
    return run;
  };
  return with_context(query_optional_row(statement, read_row, run_id), "Query merge integration ledger failed: ");
}

Result<std::optional<MergeIntegrationLedgerRow>> load_merge_integration_run(Database& database,
                                                                            const std::string& run_id) {
  return database.with_connection(
      [&](Connection& connection) { return read_merge_integration_run(connection, run_id); });
}

}  // namespace qz::storage
