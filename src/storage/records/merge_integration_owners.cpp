/*
 * Finds the active merge integration runs, by checkout or by current session, and loads full
 * ledger rows by run id. The queries are written against a Connection, and thin Database forms
 * obtain one and pass it on, so code already inside a with_connection callback calls the
 * Connection form directly. The two active-run lookups prepare their statements through the
 * connection's cache, while the load by id passes its SQL text to the query helper. Full rows
 * leave here undecoded, with the payload still as text.
 */
#include "storage/records/merge_integration_owners.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::storage {

Result<std::vector<ActiveMergeIntegrationCheckout>> list_active_merge_integration_checkouts(Connection& connection) {
  // The prepare sentence is applied by hand below, because the statement is prepared here and not
  // by the list helper. The wording matches the full ledger listing, so both report failures
  // alike.
  constexpr ListSentences kSentences{"Prepare merge integration ledger query failed: ",
                                     "Query merge integration ledger failed: ",
                                     "Decode merge integration ledger row failed: "};
  // Every prompt and repository write asks: cached.
  QZ_TRY(CachedStatement statement,
         with_context(connection.prepare_cached("SELECT run_id, project_path, source_worktree_path FROM "
                                                "merge_integration_runs WHERE status = 'active' ORDER BY created_at, "
                                                "run_id"),
                      kSentences.prepare));
  return query_list_with_capacity(*statement, kSentences, 0,
                                  [](const Row& row) -> Result<ActiveMergeIntegrationCheckout, SqlError> {
                                    ActiveMergeIntegrationCheckout run;
                                    QZ_TRY(run.run_id, row.text(0));
                                    QZ_TRY(run.project_path, row.text(1));
                                    QZ_TRY(run.source_worktree_path, row.text(2));
                                    return run;
                                  });
}

Result<std::vector<ActiveMergeIntegrationCheckout>> list_active_merge_integration_checkouts(Database& database) {
  return database.with_connection([&](Connection& connection) -> Result<std::vector<ActiveMergeIntegrationCheckout>> {
    return list_active_merge_integration_checkouts(connection);
  });
}

Result<std::optional<std::string>> find_active_merge_integration_run_for_session(Connection& connection,
                                                                                 std::string_view session_id) {
  // Preparing and running share this lead, so the prefix alone does not tell which of the two
  // failed.
  constexpr std::string_view kLead = "Query merge integration session owner failed: ";
  // Every prompt asks: cached. A session is the current one of at most one
  // active run (the partial unique index on current_session_id), so the
  // index's one match is the answer; an ORDER BY would only build a
  // temporary b-tree for it on every call.
  QZ_TRY(CachedStatement statement,
         with_context(connection.prepare_cached("SELECT run_id FROM merge_integration_runs "
                                                "WHERE status = 'active' AND current_session_id = ?1 LIMIT 1"),
                      kLead));
  // An empty optional is a success and means that no active run has this session as its current
  // one. A session recorded only as a run's source does not match.
  return with_context(query_optional_row(
                          *statement, [](const Row& row) { return row.text(0); }, session_id),
                      kLead);
}

Result<std::optional<std::string>> find_active_merge_integration_run_for_session(Database& database,
                                                                                 std::string_view session_id) {
  return database.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    return find_active_merge_integration_run_for_session(connection, session_id);
  });
}

// The indexes 0 to 16 must follow kMergeIntegrationLedgerColumns, which both SELECTs of full rows
// use. A change of order there has to be made here too: with columns 7 and 8 swapped, for example,
// path and key would trade places without an error, since both are text.
Result<MergeIntegrationLedgerRow, SqlError> map_merge_integration_ledger_row(const Row& row) {
  MergeIntegrationLedgerRow run;
  QZ_TRY(run.run_id, row.text(0));
  QZ_TRY(run.schema_version, row.int64(1));
  QZ_TRY(run.revision, row.int64(2));
  QZ_TRY(run.source_session_id, row.text(3));
  QZ_TRY(run.current_session_id, row.text(4));
  QZ_TRY(run.project_path, row.text(5));
  QZ_TRY(run.project_path_key, row.text(6));
  QZ_TRY(run.source_worktree_path, row.text(7));
  QZ_TRY(run.source_worktree_key, row.text(8));
  QZ_TRY(run.source_branch, row.text(9));
  QZ_TRY(run.base_branch, row.text(10));
  // The one column of the row read as optional; an absent value stays apart from an empty text.
  QZ_TRY(run.session_base_tree_sha, row.optional_text(11));
  QZ_TRY(run.intent, row.text(12));
  QZ_TRY(run.status, row.text(13));
  // Carried as raw text; turning it into a run is the work of decode_merge_integration_row.
  QZ_TRY(run.payload_json, row.text(14));
  QZ_TRY(run.created_at, row.text(15));
  QZ_TRY(run.updated_at, row.text(16));
  return run;
}

// Begins no transaction of its own, so dismissal and release can call it inside theirs and see
// their own uncommitted write when they read back.
Result<std::optional<MergeIntegrationLedgerRow>> read_merge_integration_run(Connection& connection,
                                                                            std::string_view run_id) {
  const std::string sql =
      "SELECT " + std::string(kMergeIntegrationLedgerColumns) + " FROM merge_integration_runs WHERE run_id = ?1";
  return with_context(query_optional_row(connection, sql, map_merge_integration_ledger_row, run_id),
                      "Load merge integration run failed: ");
}

// The connection is held for this one read. The row may change afterwards, so a later write must
// pass the revision seen here and have it compared again.
Result<std::optional<MergeIntegrationLedgerRow>> load_merge_integration_run(Database& database,
                                                                            const std::string& run_id) {
  return database.with_connection(
      [&](Connection& connection) { return read_merge_integration_run(connection, run_id); });
}

}  // namespace qz::storage
