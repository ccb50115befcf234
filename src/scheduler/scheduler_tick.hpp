#pragma once
// One round of the scheduler: claims the ordinary jobs that are due, fires the
// session resets whose usage window has just reset, and hands each job to the
// emitter as the interface should hear of it. Synchronous database work; the
// loop runs it on the blocking pool, one round at a time. Every failure is
// logged and the round goes on where it can.

#include <cstdint>
#include <functional>

#include "platform/shell/application_handle.hpp"
#include "scheduler/store/scheduled_jobs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::scheduler {

inline constexpr const char* kSchedulerLogTarget = "quillarbor_lib::lifecycle::scheduler";
inline constexpr const char* kSchedulerJobDueEvent = "scheduler-job-due";

using JobDueEmitter = std::function<void(const scheduler::ScheduledJob&)>;

// Clears the next run of the ordinary jobs missed while the application was
// not running (due strictly before `started_at`).
void skip_jobs_missed_at_boot(storage::Database& database, std::int64_t started_at);

// The round at `now` (whole seconds since the Unix epoch).
void run_scheduler_tick(storage::Database& database, std::int64_t now, const JobDueEmitter& emit_job_due);

// Logs the firing and emits "scheduler-job-due" with the job to every window.
void emit_scheduler_job_due(const shell::ApplicationHandle& app, const scheduler::ScheduledJob& job);

}  // namespace qz::scheduler
