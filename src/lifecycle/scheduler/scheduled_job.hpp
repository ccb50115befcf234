/*
 * Holds one job as plain data and describes, in a traits specialization, how it maps to a JSON
 * record. The struct carries the values and the traits pair each camelCase key with a member
 * pointer, so the codec needs no code of its own for this type. Nothing here validates: the string
 * codes and times pass through as given.
 */
#pragma once
// ScheduledJob: one scheduled agent job (a row of scheduled_jobs), exchanged
// with the interface under camelCase keys.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::lifecycle {

// Optional members keep "no value" apart from a real zero or empty string, for example a
// next_run_at that is not set from one that is 0. The plain members with an initializer start from
// that value in a freshly made job.
struct ScheduledJob {
  std::string id;
  std::string project_path;
  std::string name;
  std::string query;
  std::string agent_id;  // an AgentId code, kept as given
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool enabled = true;
  // An open string like job_type and reset_target: no enum limits it here, so code that branches
  // on it has to expect unknown values.
  std::string kind;
  std::optional<std::string> time_of_day;
  std::optional<std::string> days_of_week;
  std::optional<std::int64_t> run_at;
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::int64_t> next_run_at;
  std::optional<std::int64_t> last_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> task_ids;  // JSON array text, not expanded
  std::string job_type = "standard";
  bool parallel_tasks = false;
  std::string reset_target = "job_agent";
  bool continue_until_done = true;
  std::int64_t chain_part = 0;
  std::optional<std::string> target_session_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

}  // namespace qz::lifecycle

template <>
struct qz::json::RecordTraits<qz::lifecycle::ScheduledJob> {
  using R = lifecycle::ScheduledJob;
  static constexpr std::string_view name = "ScheduledJob";
  // The key strings are the contract with the interface, so renaming a member is harmless while
  // renaming a key is not. A new member needs an entry here as well, or it is not exchanged.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("name", &R::name),
      field("query", &R::query), field("agentId", &R::agent_id), field("model", &R::model),
      field("effort", &R::effort), field("enabled", &R::enabled), field("kind", &R::kind),
      field("timeOfDay", &R::time_of_day), field("daysOfWeek", &R::days_of_week), field("runAt", &R::run_at),
      field("intervalMinutes", &R::interval_minutes), field("nextRunAt", &R::next_run_at),
      field("lastRunAt", &R::last_run_at), field("lastStatus", &R::last_status), field("taskIds", &R::task_ids),
      field("jobType", &R::job_type).with_default(), field("parallelTasks", &R::parallel_tasks).with_default(),
      field("resetTarget", &R::reset_target).with_default(),
      field("continueUntilDone", &R::continue_until_done).with_default(),
      field("chainPart", &R::chain_part).with_default(), field("targetSessionId", &R::target_session_id),
      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};
