#pragma once
// What the scheduler's commands do with the stored jobs, runs and usage
// windows. The interface computes every next run; these only check, stamp,
// store and list. Each failure is the command's own sentence, or its prefix
// followed by the database error's display text. Synchronous: callers run
// them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "scheduler/store/scheduled_job_runs.hpp"
#include "scheduler/store/scheduled_jobs.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scheduler {

using TextResult = Result<void, std::string>;

[[nodiscard]] Result<std::vector<scheduler::ScheduledJob>, std::string> list_scheduled_jobs(
    storage::Database& database);

// Refuses a blank id, and a job with neither a query, nor an attached task,
// nor the "spec_writer" type. Stamps the creation time (when 0) and the update
// time with `now`, stores the job and answers it as stored: an existing job
// keeps the creation time it was first saved with.
[[nodiscard]] Result<scheduler::ScheduledJob, std::string> save_scheduled_job(storage::Database& database,
                                                                              scheduler::ScheduledJob job,
                                                                              std::int64_t now);

// The job and its runs go together; an unknown id changes nothing.
[[nodiscard]] TextResult delete_scheduled_job(storage::Database& database, const std::string& id);

// An absent next run leaves the job unscheduled.
[[nodiscard]] TextResult set_scheduled_job_enabled(storage::Database& database, const std::string& id, bool enabled,
                                                   std::optional<std::int64_t> next_run_at, std::int64_t now);

// The next run always takes the value given (absent clears it); the last run
// and status only when given.
[[nodiscard]] TextResult set_scheduled_job_next_run(storage::Database& database, const std::string& id,
                                                    std::optional<std::int64_t> next_run_at,
                                                    std::optional<std::int64_t> last_run_at,
                                                    const std::optional<std::string>& last_status, std::int64_t now);

// Every run, or one job's (its id matched exactly), newest first.
[[nodiscard]] Result<std::vector<scheduler::ScheduledJobRun>, std::string> list_scheduled_job_runs(
    storage::Database& database, const std::optional<std::string>& job_id);

// Refuses a blank id or job id; a second record of the same run completes it.
[[nodiscard]] TextResult record_scheduled_job_run(storage::Database& database, const scheduler::ScheduledJobRun& run);

[[nodiscard]] Result<std::vector<storage::UsageWindow>, std::string> list_usage_windows(storage::Database& database);

}  // namespace qz::scheduler
