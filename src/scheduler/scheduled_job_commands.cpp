/*
 * Connects the scheduler's commands to the stored tables: input is checked where needed, the store
 * is called, and a database error becomes a sentence through displayed(). Saving does more, as it
 * stamps times and reads the row back. The current time comes in as an argument, so nothing here
 * reads a clock.
 */
#include "scheduler/scheduled_job_commands.hpp"

#include <string_view>
#include <utility>

#include "core/displayed_error.hpp"
#include "core/white_space.hpp"
#include "scheduler/attached_tasks.hpp"
#include "storage/database.hpp"

namespace qz::scheduler {

Result<std::vector<scheduler::ScheduledJob>, std::string> list_scheduled_jobs(storage::Database& database) {
  return displayed(scheduler::list_scheduled_job_rows(database), "Failed to list scheduled jobs: ");
}

Result<scheduler::ScheduledJob, std::string> save_scheduled_job(storage::Database& database,
                                                                scheduler::ScheduledJob job, std::int64_t now) {
  constexpr std::string_view kPrefix = "Failed to save scheduled job: ";
  if (is_blank(job.id)) return fail(std::string("Scheduled job id must not be empty"));
  // An attached task or the "spec_writer" type can stand in for the query. A blank query with the
  // task list "[]" is therefore refused for other types.
  if (is_blank(job.query) && !has_attached_task_ids(job.task_ids) && job.job_type != "spec_writer") {
    return fail(std::string("Scheduled job needs a query or at least one attached task"));
  }
  // Zero means not yet stamped; another value is stored as given unless the job already exists.
  if (job.created_at == 0) job.created_at = now;
  job.updated_at = now;
  QZ_TRY_VOID(displayed(scheduler::insert_scheduled_job(database, job), kPrefix));
  // An existing job keeps its first creation time: answer what was stored.
  QZ_TRY(std::optional<scheduler::ScheduledJob> stored,
         displayed(scheduler::find_scheduled_job_row(database, job.id), kPrefix));
  // A job first saved at 100 and saved again at 200 with a creation time of 0 is answered with 100
  // and an update time of 200. Without a stored row the stamped value stands.
  if (stored.has_value()) job.created_at = stored->created_at;
  return job;
}

TextResult delete_scheduled_job(storage::Database& database, const std::string& id) {
  return displayed(scheduler::delete_scheduled_job_with_runs(database, id), "Failed to delete scheduled job: ");
}

TextResult set_scheduled_job_enabled(storage::Database& database, const std::string& id, bool enabled,
                                     std::optional<std::int64_t> next_run_at, std::int64_t now) {
  return displayed(scheduler::update_scheduled_job_enabled(database, id, enabled, next_run_at, now),
                   "Failed to toggle scheduled job: ");
}

TextResult set_scheduled_job_next_run(storage::Database& database, const std::string& id,
                                      std::optional<std::int64_t> next_run_at, std::optional<std::int64_t> last_run_at,
                                      const std::optional<std::string>& last_status, std::int64_t now) {
  // The view borrows from last_status, which outlives this synchronous store call.
  std::optional<std::string_view> status;
  if (last_status.has_value()) status = *last_status;
  return displayed(scheduler::update_scheduled_job_schedule(database, id, next_run_at, last_run_at, status, now),
                   "Failed to update scheduled job schedule: ");
}

Result<std::vector<scheduler::ScheduledJobRun>, std::string> list_scheduled_job_runs(
    storage::Database& database, const std::optional<std::string>& job_id) {
  std::optional<std::string_view> filter;
  // An id that is present but empty is still a filter, not a request for every run.
  if (job_id.has_value()) filter = *job_id;
  return displayed(scheduler::list_scheduled_job_run_rows(database, filter), "Failed to list scheduled job runs: ");
}

TextResult record_scheduled_job_run(storage::Database& database, const scheduler::ScheduledJobRun& run) {
  // Both ids are checked before the database is touched, so a refused run leaves no trace there.
  if (is_blank(run.id) || is_blank(run.job_id)) return fail(std::string("Scheduled job run requires id and job_id"));
  return displayed(scheduler::insert_scheduled_job_run(database, run), "Failed to record scheduled job run: ");
}

Result<std::vector<storage::UsageWindow>, std::string> list_usage_windows(storage::Database& database) {
  return displayed(storage::list_usage_window_rows(database), "Failed to list usage windows: ");
}

}  // namespace qz::scheduler
