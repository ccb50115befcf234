/*
 * Reads the stored runs and findings of one project from the database into plain list items. Each
 * list function borrows a connection, runs one SELECT with the project path bound to ?1, and hands
 * its row mapper to the shared query helper. The mappers read columns by position, so a SELECT and
 * its mapper must change together. The summary column is the only one parsed rather than copied.
 */
#include "browser_proof/store/browser_proof_lists.hpp"

#include "core/json/parse.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::browser_proof {

namespace browser_proof_lists_detail {

// Stored summaries are shown as they are; one that does not parse is shown
// as null rather than hiding its row.
json::Value parse_summary(std::string_view text) {
  auto parsed = json::parse(text);
  return parsed.has_value() ? std::move(parsed).value() : json::Value();
}

// Positions 0 to 7 follow the column order of the SELECT in list_bp_run_rows. Start, finish and
// commit are read as optional text because a run may lack them; a failed read of any column
// returns its error instead of an item.
Result<BpRunListItem, storage::SqlError> map_run(const storage::Row& row) {
  BpRunListItem run;
  QZ_TRY(run.id, row.text(0));
  QZ_TRY(run.environment, row.text(1));
  QZ_TRY(run.run_type, row.text(2));
  QZ_TRY(run.status, row.text(3));
  QZ_TRY(run.started_at, row.optional_text(4));
  QZ_TRY(run.finished_at, row.optional_text(5));
  QZ_TRY(run.commit_hash, row.optional_text(6));
  QZ_TRY(std::string summary, row.text(7));
  run.summary = parse_summary(summary);
  return run;
}

// Positions 0 to 9 follow the SELECT in list_bp_finding_rows; only the commit (7) and the session
// (8) may be absent.
Result<BpFindingListItem, storage::SqlError> map_finding(const storage::Row& row) {
  BpFindingListItem finding;
  QZ_TRY(finding.id, row.text(0));
  QZ_TRY(finding.journey_id, row.text(1));
  QZ_TRY(finding.environment, row.text(2));
  QZ_TRY(finding.severity, row.text(3));
  QZ_TRY(finding.status, row.text(4));
  QZ_TRY(finding.first_detected, row.text(5));
  QZ_TRY(finding.last_seen, row.text(6));
  QZ_TRY(finding.commit_hash, row.optional_text(7));
  QZ_TRY(finding.session_id, row.optional_text(8));
  QZ_TRY(std::string summary, row.text(9));
  finding.summary = parse_summary(summary);
  return finding;
}

}  // namespace browser_proof_lists_detail

// SQLite ranks NULL below every other value, so the descending order is what puts runs without a
// start last.
Result<std::vector<BpRunListItem>> list_bp_run_rows(storage::Database& database, std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection,
        "SELECT id, environment, run_type, status, started_at, finished_at, commit_hash, summary_json "
        "FROM browser_proof_runs WHERE project_path = ?1 ORDER BY started_at DESC",
        storage::ListSentences{"Prepare list_bp_runs failed: ", "Query list_bp_runs failed: ", "Row iterate failed: "},
        browser_proof_lists_detail::map_run, project_path);
  });
}

// The CASE turns severity into a rank, since sorting the words themselves would be alphabetical. A
// 'high' finding (1) precedes a 'medium' one (2) even when the latter was seen later; last_seen
// only orders findings of equal rank.
Result<std::vector<BpFindingListItem>> list_bp_finding_rows(storage::Database& database,
                                                            std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection,
        "SELECT id, journey_id, environment, severity, status, first_detected, last_seen, commit_hash, "
        "session_id, summary_json FROM browser_proof_findings WHERE project_path = ?1 ORDER BY CASE "
        "severity WHEN 'blocking' THEN 0 WHEN 'high' THEN 1 WHEN 'medium' THEN 2 WHEN 'low' THEN 3 "
        "ELSE 4 END, last_seen DESC",
        storage::ListSentences{
            "Prepare list_bp_findings failed: ", "Query list_bp_findings failed: ", "Row iterate failed: "},
        browser_proof_lists_detail::map_finding, project_path);
  });
}

}  // namespace qz::browser_proof
