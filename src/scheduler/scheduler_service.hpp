#pragma once
// SchedulerService: what the scheduler commands and the scheduler's loop
// call, one service registered among the managed state objects and built on
// the open main database.
//
// The scheduler folder: the stored job and run as the commands answer them
// (`scheduled_job`, `scheduled_job_run`), the commands' bodies for jobs, runs
// and usage windows (`scheduled_job_commands`), the attached-task test
// (`attached_tasks`), the session-reset firing rules (`session_reset`), one
// round of the scheduler (`scheduler_tick`) and its background loop
// (`scheduler_loop`).
//
// What the service keeps between calls: nothing but the database. Every
// record lives in the main database, whose own lock each step takes alone, so
// the service has no lock and needs no strand; the loop waits for each round,
// so rounds never overlap.
//
// The commands' database work runs on the blocking pool; a job that does not
// complete answers "The database task could not be completed: ...". The
// round and the boot skip are blocking: the loop runs them on the pool.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "scheduler/scheduler_tick.hpp"
#include "scheduler/store/scheduled_job_runs.hpp"
#include "scheduler/store/scheduled_jobs.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scheduler {

class SchedulerService {
 public:
  explicit SchedulerService(storage::Database& database);
  SchedulerService(const SchedulerService&) = delete;
  SchedulerService& operator=(const SchedulerService&) = delete;

  // Jobs. The save and both updates are stamped with the time of the call.
  boost::asio::awaitable<Result<std::vector<scheduler::ScheduledJob>, std::string>> list_jobs();
  boost::asio::awaitable<Result<scheduler::ScheduledJob, std::string>> save_job(scheduler::ScheduledJob job);
  boost::asio::awaitable<Result<void, std::string>> delete_job(std::string id);
  boost::asio::awaitable<Result<void, std::string>> set_job_enabled(std::string id, bool enabled,
                                                                    std::optional<std::int64_t> next_run_at);
  boost::asio::awaitable<Result<void, std::string>> set_job_next_run(std::string id,
                                                                     std::optional<std::int64_t> next_run_at,
                                                                     std::optional<std::int64_t> last_run_at,
                                                                     std::optional<std::string> last_status);

  // Runs and usage windows.
  boost::asio::awaitable<Result<std::vector<scheduler::ScheduledJobRun>, std::string>> list_runs(
      std::optional<std::string> job_id);
  boost::asio::awaitable<Result<void, std::string>> record_run(scheduler::ScheduledJobRun run);
  boost::asio::awaitable<Result<std::vector<storage::UsageWindow>, std::string>> list_usage_windows();

  // The loop's blocking steps: the skip of the jobs missed while the
  // application was down, and one round at `now`.
  void skip_missed_at_boot(std::int64_t started_at);
  void run_round(std::int64_t now, const JobDueEmitter& emit_job_due);

 private:
  storage::Database& database_;
};

}  // namespace qz::scheduler
