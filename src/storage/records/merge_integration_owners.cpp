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

}  // namespace qz::storage
