#include "scheduler/store/scheduled_job_runs.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::scheduler {

namespace scheduled_job_runs_detail {

#define QZ_JOB_RUN_COLUMNS                                                                                          \
  "id, job_id, project_path, job_name, session_id, status, outcome, started_at, finished_at, report, part_number, " \
  "ended_reason, tasks_completed"

constexpr std::string_view kListAll = "SELECT " QZ_JOB_RUN_COLUMNS " FROM scheduled_job_runs ORDER BY started_at DESC";
constexpr std::string_view kListOfJob =
    "SELECT " QZ_JOB_RUN_COLUMNS " FROM scheduled_job_runs WHERE job_id = ?1 ORDER BY started_at DESC";

// A second write completes the run; what identifies it (job, project, name,
// start) stays as first written.
constexpr std::string_view kUpsertRun =
    "INSERT INTO scheduled_job_runs (" QZ_JOB_RUN_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(id) DO UPDATE SET status = "
    "excluded.status, outcome = excluded.outcome, session_id = excluded.session_id, finished_at = "
    "excluded.finished_at, report = excluded.report, part_number = excluded.part_number, ended_reason = "
    "excluded.ended_reason, tasks_completed = excluded.tasks_completed";

#undef QZ_JOB_RUN_COLUMNS

constexpr storage::ListSentences kRunListSentences{"Prepare list job runs: ", "Query job runs: ", "Row iterate: "};

Result<ScheduledJobRun, storage::SqlError> map_run(const storage::Row& row) {
  ScheduledJobRun run;
  QZ_TRY(run.id, row.text(0));
  QZ_TRY(run.job_id, row.text(1));
  QZ_TRY(run.project_path, row.text(2));
  QZ_TRY(run.job_name, row.text(3));
  QZ_TRY(run.session_id, row.optional_text(4));
  QZ_TRY(run.status, row.text(5));
  QZ_TRY(run.outcome, row.text(6));
  QZ_TRY(run.started_at, row.int64(7));
  QZ_TRY(run.finished_at, row.optional_int64(8));
  QZ_TRY(run.report, row.text(9));
  QZ_TRY(run.part_number, row.int64(10));
  QZ_TRY(run.ended_reason, row.text(11));
  QZ_TRY(run.tasks_completed, row.text(12));
  return run;
}

}  // namespace scheduled_job_runs_detail

Result<std::vector<ScheduledJobRun>> list_scheduled_job_run_rows(storage::Database& database,
                                                                 std::optional<std::string_view> job_id) {
  namespace d = scheduled_job_runs_detail;
  return database.with_connection([&](storage::Connection& connection) {
    if (job_id.has_value())
      return storage::query_list(connection, d::kListOfJob, d::kRunListSentences, d::map_run, *job_id);
    return storage::query_list(connection, d::kListAll, d::kRunListSentences, d::map_run);
  });
}

Result<void> insert_scheduled_job_run(storage::Database& database, const ScheduledJobRun& r) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, scheduled_job_runs_detail::kUpsertRun, r.id, r.job_id,
                                         r.project_path, r.job_name, r.session_id, r.status, r.outcome, r.started_at,
                                         r.finished_at, r.report, r.part_number, r.ended_reason, r.tasks_completed),
        "Insert scheduled_job_run: "));
    return {};
  });
}

Result<void> delete_scheduled_job_runs(storage::Database& database, std::string_view job_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, "DELETE FROM scheduled_job_runs WHERE job_id = ?1", job_id),
        "Delete scheduled_job_runs: "));
    return {};
  });
}

}  // namespace qz::scheduler
