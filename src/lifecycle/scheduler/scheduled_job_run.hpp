/*
 * Holds the record of one run as plain data, with a traits specialization that pairs each JSON key
 * with its member. It has the same shape as the job record, and job_id is the link back to it.
 */
#pragma once
// ScheduledJobRun: one run of a scheduled job (a row of scheduled_job_runs),
// exchanged with the interface under camelCase keys.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::lifecycle {

struct ScheduledJobRun {
  std::string id;
  std::string job_id;
  std::string project_path;
  std::string job_name;
  std::optional<std::string> session_id;
  std::string status;
  std::string outcome;
  std::int64_t started_at = 0;
  // Empty rather than 0 when there is no end time, whereas started_at is required.
  std::optional<std::int64_t> finished_at;
  std::string report;
  std::int64_t part_number = 1;  // counts from 1
  std::string ended_reason;
  std::string tasks_completed;
};

}  // namespace qz::lifecycle

template <>
struct qz::json::RecordTraits<qz::lifecycle::ScheduledJobRun> {
  using R = lifecycle::ScheduledJobRun;
  static constexpr std::string_view name = "ScheduledJobRun";
  // The last four entries are the ones marked with_default; their members start as empty strings
  // and, for partNumber, as 1. A member without an entry here is not exchanged.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("jobId", &R::job_id), field("projectPath", &R::project_path),
      field("jobName", &R::job_name), field("sessionId", &R::session_id), field("status", &R::status),
      field("outcome", &R::outcome), field("startedAt", &R::started_at), field("finishedAt", &R::finished_at),
      field("report", &R::report).with_default(), field("partNumber", &R::part_number).with_default(),
      field("endedReason", &R::ended_reason).with_default(),
      field("tasksCompleted", &R::tasks_completed).with_default());
};
