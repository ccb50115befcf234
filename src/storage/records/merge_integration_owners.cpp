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

}  // namespace qz::storage
