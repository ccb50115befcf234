#include "scheduler/scheduler_service.hpp"

#include <utility>

#include "core/time/clock.hpp"
#include "scheduler/scheduled_job_commands.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::scheduler {

using storage::Database;

SchedulerService::SchedulerService(Database& database) : database_(database) {}

boost::asio::awaitable<Result<std::vector<scheduler::ScheduledJob>, std::string>> SchedulerService::list_jobs() {
  return storage::on_database(database_, [](Database& database) { return list_scheduled_jobs(database); });
}

boost::asio::awaitable<Result<scheduler::ScheduledJob, std::string>> SchedulerService::save_job(
    scheduler::ScheduledJob job) {
  return storage::on_database(database_, [job = std::move(job), now = time::unix_seconds()](Database& database) {
    return save_scheduled_job(database, job, now);
  });
}

boost::asio::awaitable<Result<void, std::string>> SchedulerService::delete_job(std::string id) {
  return storage::on_database(database_, [id = std::move(id)](Database& database) {
    return delete_scheduled_job(database, id);
  });
}

boost::asio::awaitable<Result<void, std::string>> SchedulerService::set_job_enabled(
    std::string id, bool enabled, std::optional<std::int64_t> next_run_at) {
  return storage::on_database(database_, [id = std::move(id), enabled, next_run_at, now = time::unix_seconds()](
                                             Database& database) {
    return set_scheduled_job_enabled(database, id, enabled, next_run_at, now);
  });
}

boost::asio::awaitable<Result<void, std::string>> SchedulerService::set_job_next_run(
    std::string id, std::optional<std::int64_t> next_run_at, std::optional<std::int64_t> last_run_at,
    std::optional<std::string> last_status) {
  return storage::on_database(database_, [id = std::move(id), next_run_at, last_run_at,
                                          last_status = std::move(last_status),
                                          now = time::unix_seconds()](Database& database) {
    return set_scheduled_job_next_run(database, id, next_run_at, last_run_at, last_status, now);
  });
}

boost::asio::awaitable<Result<std::vector<scheduler::ScheduledJobRun>, std::string>> SchedulerService::list_runs(
    std::optional<std::string> job_id) {
  return storage::on_database(database_, [job_id = std::move(job_id)](Database& database) {
    return list_scheduled_job_runs(database, job_id);
  });
}

boost::asio::awaitable<Result<void, std::string>> SchedulerService::record_run(scheduler::ScheduledJobRun run) {
  return storage::on_database(database_, [run = std::move(run)](Database& database) {
    return record_scheduled_job_run(database, run);
  });
}

boost::asio::awaitable<Result<std::vector<storage::UsageWindow>, std::string>>
SchedulerService::list_usage_windows() {
  // Qualified: the member of the same name hides the free function here.
  return storage::on_database(database_, [](Database& database) { return scheduler::list_usage_windows(database); });
}

void SchedulerService::skip_missed_at_boot(std::int64_t started_at) {
  skip_jobs_missed_at_boot(database_, started_at);
}

void SchedulerService::run_round(std::int64_t now, const JobDueEmitter& emit_job_due) {
  run_scheduler_tick(database_, now, emit_job_due);
}

}  // namespace qz::scheduler
