/*
 * Stores a run's team tasks and the path claims held on them, and lists them back. List queries
 * run through with_connection and hand each result row to a mapper that reads columns by position,
 * so a SELECT list and its mapper must change together. Single-statement writes go through
 * run_write with a prefix for the error text. Replacing claims takes several statements, so it
 * runs in its own transaction on one connection. Generations are unsigned in memory but signed in
 * SQL, and pass through to_sql_integer before they are bound.
 */
#include "team/store/team_tasks.hpp"

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"
#include "storage/transaction.hpp"

namespace qz::team {

namespace team_tasks_detail {

// Reads the fourteen columns in the order that list_team_tasks selects them. The indexes are bare
// positions: a column inserted in the middle of that SELECT shifts every later index here, and two
// text columns swapped by mistake would still read without an error.
Result<TeamTaskRow, storage::SqlError> map_team_task_row(const storage::Row& row) {
  TeamTaskRow t;
  QZ_TRY(t.id, row.text(0));
  QZ_TRY(t.run_id, row.text(1));
  QZ_TRY(t.label, row.text(2));
  QZ_TRY(t.title, row.text(3));
  QZ_TRY(t.goal, row.text(4));
  QZ_TRY(t.files_json, row.text(5));
  QZ_TRY(t.depends_on_json, row.text(6));
  QZ_TRY(t.wave_index, row.int64(7));
  QZ_TRY(t.status, row.text(8));
  // The assignee and the summary may be NULL, as they are right after upsert_team_task, so they
  // are read as optionals; plain text reads are kept for the columns that the upsert fills.
  QZ_TRY(t.assigned_session_id, row.optional_text(9));
  QZ_TRY(t.result_summary, row.optional_text(10));
  QZ_TRY(t.assignment_generation, row.non_negative(11));
  QZ_TRY(t.created_at, row.int64(12));
  QZ_TRY(t.updated_at, row.int64(13));
  return t;
}

// Serves both SELECTs in list_team_claims, which share one column order. released_at is optional
// because an active claim is inserted without it.
Result<TeamClaimRow, storage::SqlError> map_team_claim_row(const storage::Row& row) {
  TeamClaimRow c;
  QZ_TRY(c.id, row.text(0));
  QZ_TRY(c.run_id, row.text(1));
  QZ_TRY(c.task_id, row.text(2));
  QZ_TRY(c.session_id, row.text(3));
  QZ_TRY(c.path_glob, row.text(4));
  QZ_TRY(c.generation, row.non_negative(5));
  QZ_TRY(c.status, row.text(6));
  QZ_TRY(c.created_at, row.int64(7));
  QZ_TRY(c.released_at, row.optional_int64(8));
  return c;
}

// Needs a connection that the caller already holds, which replace_team_claims supplies. A failing
// step returns before the commit, so the release and the inserts take effect together or not at
// all. An empty or all-blank list is valid and leaves the task with no active claims.
Result<void> replace_claims_locked(storage::Connection& connection, std::string_view run_id, std::string_view task_id,
                                   std::string_view session_id, std::uint64_t generation,
                                   const std::vector<std::string>& path_globs, std::int64_t now) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin team claim replacement failed: "));
  // The release must come before the inserts: it matches every active claim of this run and task,
  // so run afterwards it would also release the new rows. It ignores session and generation, which
  // is how claims of an earlier assignee are ended too.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection,
                                       "UPDATE team_claims SET status = 'released', released_at = ?3 "
                                       "WHERE run_id = ?1 AND task_id = ?2 AND status = 'active'",
                                       run_id, task_id, now),
      "Fence prior team claims failed: "));
  // Each non-blank glob becomes one row with its own id. For example, the globs "src/a", " " and
  // "src/a" insert two rows, since blanks are skipped but duplicates are not merged here.
  for (const std::string& glob : path_globs) {
    if (is_blank(glob)) continue;
    // The conversion sits inside the loop, so a generation too large for SQL is an error only when
    // there is a glob to insert; with none, the release alone is committed.
    QZ_TRY(std::int64_t sql_generation,
           storage::with_context(storage::to_sql_integer(generation), "Insert fenced team claim failed: "));
    QZ_TRY_VOID(
        storage::with_context(storage::execute_sql_with_params(
                                  connection,
                                  "INSERT INTO team_claims (id, run_id, task_id, session_id, path_glob, generation, "
                                  "status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active', ?7)",
                                  "tc-" + ids::new_uuid_v4(), run_id, task_id, session_id, glob, sql_generation, now),
                              "Insert fenced team claim failed: "));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit team claim replacement failed: "));
  return {};
}

}  // namespace team_tasks_detail

Result<std::vector<TeamTaskRow>> list_team_tasks(storage::Database& database, std::string_view run_id) {
  constexpr storage::ListSentences kSentences{
      "Prepare list team_tasks failed: ", "Query list team_tasks failed: ", "Row iterate failed: "};
  // Wave order comes first: a wave 0 task created at 200 precedes a wave 1 task created at 100.
  // The id settles ties, so tasks created in the same millisecond keep a stable order.
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection,
        "SELECT id, run_id, label, title, goal, files_json, depends_on_json, wave_index, status, "
        "assigned_session_id, result_summary, assignment_generation, created_at, updated_at "
        "FROM team_tasks WHERE run_id = ?1 ORDER BY wave_index ASC, created_at ASC, id ASC",
        kSentences, team_tasks_detail::map_team_task_row, run_id);
  });
}

Result<void> upsert_team_task(storage::Database& database, const TeamTaskRow& t) {
  constexpr std::string_view kLead = "Upsert team_task failed: ";
  // Converted before the database is touched, so a generation that does not fit leaves the stored
  // row as it was.
  QZ_TRY(std::int64_t generation, storage::with_context(storage::to_sql_integer(t.assignment_generation), kLead));
  // Replacement is safe: no table references team_tasks.
  return storage::run_write(
      database, kLead,
      "INSERT OR REPLACE INTO team_tasks (id, run_id, label, title, goal, files_json, depends_on_json, wave_index, "
      "status, assignment_generation, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12)",
      t.id, t.run_id, t.label, t.title, t.goal, t.files_json, t.depends_on_json, t.wave_index, t.status, generation,
      t.created_at, t.updated_at);
}

// An absent session id is bound as NULL and clears the assignee, unlike an absent summary in
// set_team_task_status. The assignment generation is not changed here; it is written by
// upsert_team_task.
Result<void> update_team_task_assignment(storage::Database& database, std::string_view id,
                                         std::optional<std::string_view> assigned_session_id, std::string_view status,
                                         std::int64_t updated_at) {
  return storage::run_write(
      database, "Assign team_task failed: ",
      "UPDATE team_tasks SET assigned_session_id = ?2, status = ?3, updated_at = ?4 WHERE id = ?1", id,
      assigned_session_id, status, updated_at);
}

// COALESCE picks the new summary when there is one and the stored one otherwise, so this call
// cannot set a summary back to NULL; replacing the row through upsert_team_task does that.
Result<void> set_team_task_status(storage::Database& database, std::string_view id, std::string_view status,
                                  std::optional<std::string_view> result_summary, std::int64_t updated_at) {
  return storage::run_write(
      database, "Set team_task status failed: ",
      "UPDATE team_tasks SET status = ?2, result_summary = COALESCE(?3, result_summary), updated_at = ?4 WHERE id = ?1",
      id, status, result_summary, updated_at);
}

Result<std::vector<TeamClaimRow>> list_team_claims(storage::Database& database, std::string_view run_id,
                                                   bool active_only) {
  constexpr storage::ListSentences kSentences{
      "Prepare list team_claims failed: ", "Query list team_claims failed: ", "Row iterate failed: "};
  constexpr std::string_view kAll =
      "SELECT id, run_id, task_id, session_id, path_glob, generation, status, created_at, released_at FROM team_claims "
      "WHERE run_id = ?1 ORDER BY created_at ASC, id ASC";
  constexpr std::string_view kActive =
      "SELECT id, run_id, task_id, session_id, path_glob, generation, status, created_at, released_at FROM team_claims "
      "WHERE run_id = ?1 AND status = 'active' ORDER BY created_at ASC, id ASC";
  // Both texts bind only the run id, so the flag merely picks the statement while the mapper and
  // the parameter stay the same.
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, active_only ? kActive : kAll, kSentences,
                               team_tasks_detail::map_team_claim_row, run_id);
  });
}

Result<void> replace_team_claims(storage::Database& database, std::string_view run_id, std::string_view task_id,
                                 std::string_view session_id, std::uint64_t generation,
                                 const std::vector<std::string>& path_globs, std::int64_t now) {
  // The transaction's begin, writes and commit must use the same connection, so the whole
  // replacement runs inside one with_connection call.
  return database.with_connection([&](storage::Connection& connection) {
    return team_tasks_detail::replace_claims_locked(connection, run_id, task_id, session_id, generation, path_globs,
                                                    now);
  });
}

// Ends the task's claims without making new ones. Claims that were released earlier fail the
// status test and keep their first released_at, so a repeated call does not move that time.
Result<void> release_team_claims_for_task(storage::Database& database, std::string_view task_id,
                                          std::int64_t released_at) {
  return storage::run_write(
      database, "Release team_claims failed: ",
      "UPDATE team_claims SET status = 'released', released_at = ?2 WHERE task_id = ?1 AND status = 'active'", task_id,
      released_at);
}

}  // namespace qz::team
