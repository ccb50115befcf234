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
#include "ipc/periodic_task.hpp"
#include "ipc/subsystem.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler/scheduler_service.hpp"

namespace qz::subsystems {
namespace scheduler_detail {

using scheduler::SchedulerService;
using OptionalSeconds = std::optional<std::int64_t>;
using OptionalText = std::optional<std::string>;

boost::asio::awaitable<void> run_scheduler(shell::ApplicationHandle app) {
  return scheduler::run_scheduler_loop(std::move(app));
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
      command("list_scheduled_jobs", &SchedulerService::list_jobs, scheduler),
      command("save_scheduled_job", &SchedulerService::save_job, scheduler, arg<scheduler::ScheduledJob>("job")),
      command("delete_scheduled_job", &SchedulerService::delete_job, scheduler, arg<std::string>("id")),
      command("set_scheduled_job_enabled", &SchedulerService::set_job_enabled, scheduler, arg<std::string>("id"),
              arg<bool>("enabled"), optional_arg<std::int64_t>("nextRunAt")),
      command("set_scheduled_job_next_run", &SchedulerService::set_job_next_run, scheduler, arg<std::string>("id"),
              optional_arg<std::int64_t>("nextRunAt"), optional_arg<std::int64_t>("lastRunAt"),
              optional_arg<std::string>("lastStatus")),
      command("list_scheduled_job_runs", &SchedulerService::list_runs, scheduler, optional_arg<std::string>("jobId")),
      command("record_scheduled_job_run", &SchedulerService::record_run, scheduler,
              arg<scheduler::ScheduledJobRun>("run")),
      command("list_usage_windows", &SchedulerService::list_usage_windows, scheduler),
  };
  subsystem.state = {ipc::managed_service<SchedulerService>("SchedulerService")};
  subsystem.setup = {ipc::start_periodic_task("run_scheduler_loop", &run_scheduler)};
  return subsystem;
}

}  // namespace qz::subsystems
