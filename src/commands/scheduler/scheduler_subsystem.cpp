// Scheduled agent jobs: the commands that keep them and their runs, and the
// background loop that tells the interface when one is due. Each arm decodes
// its arguments and calls the scheduler's service, whose database work runs on
// the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/scheduler_service.hpp"

namespace qz::subsystems {
namespace scheduler_detail {

using scheduler::SchedulerService;
using OptionalSeconds = std::optional<std::int64_t>;
using OptionalText = std::optional<std::string>;

auto list_jobs(SchedulerService& scheduler) { return scheduler.list_jobs(); }

auto save_job(SchedulerService& scheduler, storage::ScheduledJob job) { return scheduler.save_job(std::move(job)); }

auto delete_job(SchedulerService& scheduler, std::string id) { return scheduler.delete_job(std::move(id)); }

auto set_enabled(SchedulerService& scheduler, std::string id, bool enabled, OptionalSeconds next_run_at) {
  return scheduler.set_job_enabled(std::move(id), enabled, next_run_at);
}

auto set_next_run(SchedulerService& scheduler, std::string id, OptionalSeconds next_run_at,
                  OptionalSeconds last_run_at, OptionalText last_status) {
  return scheduler.set_job_next_run(std::move(id), next_run_at, last_run_at, std::move(last_status));
}

auto list_runs(SchedulerService& scheduler, OptionalText job_id) { return scheduler.list_runs(std::move(job_id)); }

auto record_run(SchedulerService& scheduler, storage::ScheduledJobRun run) {
  return scheduler.record_run(std::move(run));
}

auto list_windows(SchedulerService& scheduler) { return scheduler.list_usage_windows(); }

boost::asio::awaitable<void> run_scheduler(shell::ApplicationHandle app) {
  return lifecycle::run_scheduler_loop(std::move(app));
}

}  // namespace scheduler_detail

ipc::Subsystem scheduler_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace scheduler_detail;

  const auto scheduler = state<SchedulerService>("scheduler");
  ipc::Subsystem subsystem{.name = "scheduler"};
  subsystem.commands = {
      command("list_scheduled_jobs", &list_jobs, scheduler),
      command("save_scheduled_job", &save_job, scheduler, arg<storage::ScheduledJob>("job")),
      command("delete_scheduled_job", &delete_job, scheduler, arg<std::string>("id")),
      command("set_scheduled_job_enabled", &set_enabled, scheduler, arg<std::string>("id"), arg<bool>("enabled"),
              optional_arg<std::int64_t>("nextRunAt")),
      command("set_scheduled_job_next_run", &set_next_run, scheduler, arg<std::string>("id"),
              optional_arg<std::int64_t>("nextRunAt"), optional_arg<std::int64_t>("lastRunAt"),
              optional_arg<std::string>("lastStatus")),
      command("list_scheduled_job_runs", &list_runs, scheduler, optional_arg<std::string>("jobId")),
      command("record_scheduled_job_run", &record_run, scheduler, arg<storage::ScheduledJobRun>("run")),
      command("list_usage_windows", &list_windows, scheduler),
  };
  subsystem.state = {ipc::managed_service<SchedulerService>(86, "SchedulerService")};
  subsystem.setup = {ipc::start_task(130, "run_scheduler_loop", &run_scheduler)};
  return subsystem;
}

}  // namespace qz::subsystems
