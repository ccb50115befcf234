#include "scheduler/store/scheduled_jobs.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::scheduler {

namespace scheduled_jobs_detail {

constexpr std::string_view kJobColumns =
    "id, project_path, name, query, agent_id, model, effort, enabled, kind, time_of_day, days_of_week, run_at, "
    "interval_minutes, next_run_at, last_run_at, last_status, task_ids, created_at, updated_at, job_type, "
    "parallel_tasks, reset_target, continue_until_done, chain_part, target_session_id";

// Every column but id and created_at takes the new value: a job keeps the
// time it was first created.
constexpr std::string_view kUpsertJob = R"sql(
INSERT INTO scheduled_jobs (id, project_path, name, query, agent_id, model, effort, enabled, kind, time_of_day,
  days_of_week, run_at, interval_minutes, next_run_at, last_run_at, last_status, task_ids, created_at, updated_at,
  job_type, parallel_tasks, reset_target, continue_until_done, chain_part, target_session_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23,
  ?24, ?25)
ON CONFLICT(id) DO UPDATE SET
  project_path = excluded.project_path, name = excluded.name, query = excluded.query, agent_id = excluded.agent_id,
  model = excluded.model, effort = excluded.effort, enabled = excluded.enabled, kind = excluded.kind,
  time_of_day = excluded.time_of_day, days_of_week = excluded.days_of_week, run_at = excluded.run_at,
  interval_minutes = excluded.interval_minutes, next_run_at = excluded.next_run_at,
  last_run_at = excluded.last_run_at, last_status = excluded.last_status, task_ids = excluded.task_ids,
  updated_at = excluded.updated_at, job_type = excluded.job_type, parallel_tasks = excluded.parallel_tasks,
  reset_target = excluded.reset_target, continue_until_done = excluded.continue_until_done,
  chain_part = excluded.chain_part, target_session_id = excluded.target_session_id
)sql";

constexpr std::string_view kSkipStale =
    "UPDATE scheduled_jobs SET next_run_at = NULL WHERE enabled = 1 AND kind != 'session_reset' AND chain_part = 0 "
    "AND job_type != 'auto_continue' AND next_run_at IS NOT NULL AND next_run_at < ?1";

template <class... Args>
Result<std::int64_t> write(storage::Database& database, std::string_view lead, std::string_view sql,
                           const Args&... args) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(storage::execute_sql_with_params(connection, sql, args...), lead);
  });
}

Result<std::vector<ScheduledJob>> claim_locked(storage::Connection& connection, std::int64_t now) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin claim tx: "));
  const std::string due = fmt::format(
      "SELECT {} FROM scheduled_jobs WHERE enabled = 1 AND kind != 'session_reset' AND next_run_at IS NOT NULL AND "
      "next_run_at <= ?1",
      kJobColumns);
  QZ_TRY(std::vector<ScheduledJob> jobs,
         storage::query_list(connection, due, storage::ListSentences{"Prepare claim: ", "Query claim: ", "Row: "},
                             map_scheduled_job_row, now));
  for (const ScheduledJob& job : jobs) {
    QZ_TRY_VOID(
        storage::with_context(storage::execute_sql_with_params(
                                  connection, "UPDATE scheduled_jobs SET next_run_at = NULL WHERE id = ?1", job.id),
                              "Claim update: "));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit claim tx: "));
  return jobs;
}

}  // namespace scheduled_jobs_detail

Result<ScheduledJob, storage::SqlError> map_scheduled_job_row(const storage::Row& row) {
  ScheduledJob job;
  QZ_TRY(job.id, row.text(0));
  QZ_TRY(job.project_path, row.text(1));
  QZ_TRY(job.name, row.text(2));
  QZ_TRY(job.query, row.text(3));
  QZ_TRY(job.agent_id, row.text(4));
  QZ_TRY(job.model, row.optional_text(5));
  QZ_TRY(job.effort, row.optional_text(6));
  QZ_TRY(job.enabled, row.flag32(7));
  QZ_TRY(job.kind, row.text(8));
  QZ_TRY(job.time_of_day, row.optional_text(9));
  QZ_TRY(job.days_of_week, row.optional_text(10));
  QZ_TRY(job.run_at, row.optional_int64(11));
  QZ_TRY(job.interval_minutes, row.optional_int64(12));
  QZ_TRY(job.next_run_at, row.optional_int64(13));
  QZ_TRY(job.last_run_at, row.optional_int64(14));
  QZ_TRY(job.last_status, row.optional_text(15));
  QZ_TRY(job.task_ids, row.optional_text(16));
  QZ_TRY(job.created_at, row.int64(17));
  QZ_TRY(job.updated_at, row.int64(18));
  QZ_TRY(job.job_type, row.text(19));
  QZ_TRY(job.parallel_tasks, row.flag32(20));
  QZ_TRY(job.reset_target, row.text(21));
  QZ_TRY(job.continue_until_done, row.flag32(22));
  QZ_TRY(job.chain_part, row.int64(23));
  QZ_TRY(job.target_session_id, row.optional_text(24));
  return job;
}

Result<std::optional<ScheduledJob>> find_scheduled_job_row(storage::Database& database, std::string_view id) {
  const std::string sql = fmt::format("SELECT {} FROM scheduled_jobs WHERE id = ?1", scheduled_jobs_detail::kJobColumns);
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<ScheduledJob>> {
    return storage::with_context(storage::query_optional_row(connection, sql, map_scheduled_job_row, id),
                                 "Get scheduled_job failed: ");
  });
}

Result<std::vector<ScheduledJob>> list_scheduled_job_rows(storage::Database& database) {
  const std::string sql =
      fmt::format("SELECT {} FROM scheduled_jobs ORDER BY created_at ASC", scheduled_jobs_detail::kJobColumns);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, sql,
        storage::ListSentences{"Prepare list scheduled_jobs: ", "Query scheduled_jobs: ", "Row iterate: "},
        map_scheduled_job_row);
  });
}

Result<void> insert_scheduled_job(storage::Connection& connection, const ScheduledJob& j) {
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection, scheduled_jobs_detail::kUpsertJob, j.id, j.project_path, j.name, j.query, j.agent_id, j.model,
          j.effort, j.enabled, j.kind, j.time_of_day, j.days_of_week, j.run_at, j.interval_minutes, j.next_run_at,
          j.last_run_at, j.last_status, j.task_ids, j.created_at, j.updated_at, j.job_type, j.parallel_tasks,
          j.reset_target, j.continue_until_done, j.chain_part, j.target_session_id),
      "Upsert scheduled_job failed: "));
  return {};
}

Result<void> insert_scheduled_job(storage::Database& database, const ScheduledJob& j) {
  return database.with_connection([&](storage::Connection& connection) { return insert_scheduled_job(connection, j); });
}

Result<void> delete_scheduled_job_row(storage::Database& database, std::string_view id) {
  QZ_TRY_VOID(
      scheduled_jobs_detail::write(database, "Delete scheduled_job: ", "DELETE FROM scheduled_jobs WHERE id = ?1", id));
  return {};
}

Result<void> delete_scheduled_job_with_runs(storage::Database& database, std::string_view id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection), "Begin delete tx: "));
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, "DELETE FROM scheduled_job_runs WHERE job_id = ?1", id),
        "Delete scheduled_job_runs: "));
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, "DELETE FROM scheduled_jobs WHERE id = ?1", id),
        "Delete scheduled_job: "));
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit delete tx: "));
    return {};
  });
}

Result<void> update_scheduled_job_enabled(storage::Database& database, std::string_view id, bool enabled,
                                          std::optional<std::int64_t> next_run_at, std::int64_t updated_at) {
  QZ_TRY_VOID(scheduled_jobs_detail::write(
      database, "Set scheduled_job enabled: ",
      "UPDATE scheduled_jobs SET enabled = ?2, next_run_at = ?3, updated_at = ?4 WHERE id = ?1", id, enabled,
      next_run_at, updated_at));
  return {};
}

Result<void> update_scheduled_job_schedule(storage::Database& database, std::string_view id,
                                           std::optional<std::int64_t> next_run_at,
                                           std::optional<std::int64_t> last_run_at,
                                           std::optional<std::string_view> last_status, std::int64_t updated_at) {
  QZ_TRY_VOID(scheduled_jobs_detail::write(
      database, "Set scheduled_job next_run: ",
      "UPDATE scheduled_jobs SET next_run_at = ?2, last_run_at = COALESCE(?3, last_run_at), last_status = "
      "COALESCE(?4, last_status), updated_at = ?5 WHERE id = ?1",
      id, next_run_at, last_run_at, last_status, updated_at));
  return {};
}

Result<std::int64_t> skip_stale_scheduled_jobs(storage::Database& database, std::int64_t before) {
  return scheduled_jobs_detail::write(database, "Skip stale jobs: ", scheduled_jobs_detail::kSkipStale, before);
}

Result<std::vector<ScheduledJob>> claim_due_scheduled_jobs(storage::Database& database, std::int64_t now) {
  return database.with_connection(
      [&](storage::Connection& connection) { return scheduled_jobs_detail::claim_locked(connection, now); });
}

}  // namespace qz::scheduler
