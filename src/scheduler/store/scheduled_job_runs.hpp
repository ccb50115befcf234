#pragma once
// Scheduled job runs: the run history of scheduled jobs. A run is written
// when it starts and completed later under the same id; its job, project,
// name and start time stay as first written. Times are Unix seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scheduler {

// One run of a scheduled job, also exchanged with the interface under
// camelCase keys (the traits below).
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
  std::int64_t part_number = 1;  // counts from 1
  std::string ended_reason;
  std::string tasks_completed;
  friend bool operator==(const ScheduledJobRun&, const ScheduledJobRun&) = default;
};

// Newest first; every run, or one job's. "Prepare list job runs: ",
// "Query job runs: ", "Row iterate: " + error.
Result<std::vector<ScheduledJobRun>> list_scheduled_job_run_rows(storage::Database& database,
                                                                 std::optional<std::string_view> job_id);
// "Insert scheduled_job_run: " + error.
Result<void> insert_scheduled_job_run(storage::Database& database, const ScheduledJobRun& run);
// "Delete scheduled_job_runs: " + error.
Result<void> delete_scheduled_job_runs(storage::Database& database, std::string_view job_id);

}  // namespace qz::scheduler

template <>
struct qz::json::RecordTraits<qz::scheduler::ScheduledJobRun> {
  using R = scheduler::ScheduledJobRun;
  static constexpr std::string_view name = "ScheduledJobRun";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("jobId", &R::job_id), field("projectPath", &R::project_path),
      field("jobName", &R::job_name), field("sessionId", &R::session_id), field("status", &R::status),
      field("outcome", &R::outcome), field("startedAt", &R::started_at), field("finishedAt", &R::finished_at),
      field("report", &R::report).with_default(), field("partNumber", &R::part_number).with_default(),
      field("endedReason", &R::ended_reason).with_default(),
      field("tasksCompleted", &R::tasks_completed).with_default());
};
