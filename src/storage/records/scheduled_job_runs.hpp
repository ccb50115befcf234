#pragma once
// Scheduled job runs: the run history of scheduled jobs. A run is written
// when it starts and completed later under the same id; its job, project,
// name and start time stay as first written. Times are Unix seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {

class Database;

struct ScheduledJobRun {
  std::string id;
  std::string job_id;
  std::string project_path;
  std::string job_name;
  std::optional<std::string> session_id;
  std::string status;
  std::string outcome;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string report;
  std::int64_t part_number = 1;
  std::string ended_reason;
  std::string tasks_completed;
  friend bool operator==(const ScheduledJobRun&, const ScheduledJobRun&) = default;
};

// Newest first; every run, or one job's. "Prepare list job runs: ",
// "Query job runs: ", "Row iterate: " + error.
Result<std::vector<ScheduledJobRun>> list_scheduled_job_run_rows(Database& database,
                                                                 std::optional<std::string_view> job_id);
// "Insert scheduled_job_run: " + error.
Result<void> insert_scheduled_job_run(Database& database, const ScheduledJobRun& run);
// "Delete scheduled_job_runs: " + error.
Result<void> delete_scheduled_job_runs(Database& database, std::string_view job_id);

}  // namespace qz::storage
