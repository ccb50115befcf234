#pragma once
// Scheduled jobs: the scheduled_jobs rows, their upsert (which keeps a job's
// creation time), the field updates of the scheduler commands, the start-up
// skip of jobs missed while the application was down, and the due-job claim.
// Times are whole seconds since the Unix epoch. Writers do not look at the
// changed-row count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Database;
class Row;
}

namespace qz::scheduler {

struct ScheduledJob {
  std::string id;
  std::string project_path;
  std::string name;
  std::string query;
  std::string agent_id = "claude_code";  // an AgentId code, kept as given
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool enabled = true;
  std::string kind = "daily";
  std::optional<std::string> time_of_day;
  std::optional<std::string> days_of_week;
  std::optional<std::int64_t> run_at;
  std::optional<std::int64_t> interval_minutes;
  std::optional<std::int64_t> next_run_at;
  std::optional<std::int64_t> last_run_at;
  std::optional<std::string> last_status;
  std::optional<std::string> task_ids;  // JSON array text, not expanded
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string job_type = "standard";
  bool parallel_tasks = false;
  std::string reset_target = "job_agent";
  bool continue_until_done = true;
  std::int64_t chain_part = 0;
  std::optional<std::string> target_session_id;
  friend bool operator==(const ScheduledJob&, const ScheduledJob&) = default;
};

// Maps the 25 job columns in ScheduledJob order; the first unreadable column
// (NULL in a required one, a flag outside 32 bits, ...) is the failure.
Result<ScheduledJob, storage::SqlError> map_scheduled_job_row(const storage::Row& row);

// The job with this id, or nothing. "Get scheduled_job failed: " + error.
Result<std::optional<ScheduledJob>> find_scheduled_job_row(storage::Database& database, std::string_view id);
// Every job, oldest first. "Prepare list scheduled_jobs: ",
// "Query scheduled_jobs: ", "Row iterate: " + error.
Result<std::vector<ScheduledJob>> list_scheduled_job_rows(storage::Database& database);
// Inserts or updates the whole job; an existing job keeps its created_at.
// "Upsert scheduled_job failed: " + error.
Result<void> insert_scheduled_job(storage::Database& database, const ScheduledJob& job);
// The same on the caller's connection (inside its transaction).
Result<void> insert_scheduled_job(storage::Connection& connection, const ScheduledJob& job);
// "Delete scheduled_job: " + error (the job's runs stay; see scheduled_job_runs).
Result<void> delete_scheduled_job_row(storage::Database& database, std::string_view id);
// The job and all its runs in one transaction: both go, or neither does.
// "Begin delete tx: ", "Delete scheduled_job_runs: ", "Delete scheduled_job: ",
// "Commit delete tx: " + error.
Result<void> delete_scheduled_job_with_runs(storage::Database& database, std::string_view id);
// "Set scheduled_job enabled: " + error.
Result<void> update_scheduled_job_enabled(storage::Database& database, std::string_view id, bool enabled,
                                          std::optional<std::int64_t> next_run_at, std::int64_t updated_at);
// An absent next run clears it; an absent last run or status keeps the
// stored one. "Set scheduled_job next_run: " + error.
Result<void> update_scheduled_job_schedule(storage::Database& database, std::string_view id,
                                           std::optional<std::int64_t> next_run_at,
                                           std::optional<std::int64_t> last_run_at,
                                           std::optional<std::string_view> last_status, std::int64_t updated_at);
// Clears the next run of every enabled, ordinary job that was due before
// `before` (session resets, continuation parts and auto-continue jobs keep
// theirs); returns how many. "Skip stale jobs: " + error.
Result<std::int64_t> skip_stale_scheduled_jobs(storage::Database& database, std::int64_t before);
// In one transaction: reads every enabled job (not a session reset) due at or
// before `now` and clears its next run. Returns them as read (their
// next_run_at still the due time); on any failure nothing is claimed.
// "Begin claim tx: ", "Prepare claim: ", "Query claim: ", "Row: ",
// "Claim update: ", "Commit claim tx: " + error.
Result<std::vector<ScheduledJob>> claim_due_scheduled_jobs(storage::Database& database, std::int64_t now);

}  // namespace qz::scheduler

template <>
struct qz::json::RecordTraits<qz::scheduler::ScheduledJob> {
  using R = scheduler::ScheduledJob;
  static constexpr std::string_view name = "ScheduledJob";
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
      field("chainPart", &R::chain_part).with_default(),
      field("targetSessionId", &R::target_session_id).with_default(),
      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};
