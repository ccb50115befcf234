#include "scheduler/scheduler_tick.hpp"

#include <algorithm>
#include <vector>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "scheduler/session_reset.hpp"
#include "storage/database.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::scheduler {
namespace {

void claim_due_jobs(storage::Database& database, std::int64_t now, const JobDueEmitter& emit_job_due) {
  auto claimed = scheduler::claim_due_scheduled_jobs(database, now);
  if (!claimed.has_value()) {
    QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] claim_due_scheduled_jobs failed: {}", claimed.error().display());
    return;
  }
  for (const scheduler::ScheduledJob& job : *claimed) emit_job_due(job);
}

// The job as the interface hears of one reset: the target's agent, the reset
// time, and no model or effort when the job serves both agents (each agent has
// its own).
scheduler::ScheduledJob fired_copy(const scheduler::ScheduledJob& job, const DueSessionReset& reset) {
  scheduler::ScheduledJob fired = job;
  fired.agent_id = reset.agent_id;
  fired.next_run_at = reset.resets_at;
  if (trim_white_space(job.reset_target) == "both") {
    fired.model.reset();
    fired.effort.reset();
  }
  return fired;
}

void fire_session_resets(storage::Database& database, const scheduler::ScheduledJob& job,
                         const std::vector<storage::UsageWindow>& windows, std::int64_t now,
                         const JobDueEmitter& emit_job_due) {
  std::vector<DueSessionReset> due;
  for (const std::string& target : session_reset_targets(job)) {
    if (auto reset = find_due_session_reset(windows, now, job, target)) due.push_back(std::move(*reset));
  }
  // Earliest first, so that two targets firing together leave the later reset
  // as the job's marker.
  std::stable_sort(due.begin(), due.end(),
                   [](const DueSessionReset& a, const DueSessionReset& b) { return a.resets_at < b.resets_at; });
  for (const DueSessionReset& reset : due) {
    auto marked = scheduler::update_scheduled_job_schedule(database, job.id, reset.resets_at, now, "ok", now);
    if (!marked.has_value()) {
      QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] failed to mark session_reset fired: {}", marked.error().display());
    }
    emit_job_due(fired_copy(job, reset));
  }
}

}  // namespace

void skip_jobs_missed_at_boot(storage::Database& database, std::int64_t started_at) {
  auto skipped = scheduler::skip_stale_scheduled_jobs(database, started_at);
  if (!skipped.has_value()) {
    QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] skip_stale_scheduled_jobs failed: {}", skipped.error().display());
    return;
  }
  if (*skipped > 0) QZ_LOG_INFO(kSchedulerLogTarget, "[scheduler] skipped {} downtime-missed job(s) at boot", *skipped);
}

void run_scheduler_tick(storage::Database& database, std::int64_t now, const JobDueEmitter& emit_job_due) {
  claim_due_jobs(database, now, emit_job_due);
  auto jobs = scheduler::list_scheduled_job_rows(database);
  if (!jobs.has_value()) {
    QZ_LOG_WARN(kSchedulerLogTarget, "[scheduler] list_scheduled_jobs failed: {}", jobs.error().display());
    return;
  }
  // Unreadable windows are no windows: no reset can be told due.
  auto windows = storage::list_usage_window_rows(database);
  const std::vector<storage::UsageWindow> usable =
      windows.has_value() ? std::move(*windows) : std::vector<storage::UsageWindow>{};
  for (const scheduler::ScheduledJob& job : *jobs) {
    if (job.kind != "session_reset" || !job.enabled) continue;
    fire_session_resets(database, job, usable, now, emit_job_due);
  }
}

void emit_scheduler_job_due(const shell::ApplicationHandle& app, const scheduler::ScheduledJob& job) {
  QZ_LOG_INFO(kSchedulerLogTarget, "[scheduler] firing job '{}' ({}) in {}", job.name, job.kind, job.project_path);
  app.emit(kSchedulerJobDueEvent, job);
}

}  // namespace qz::scheduler
