// Scheduled agent jobs: the commands that keep them and their runs, and the
// background loop that tells the interface when one is due. Each command's
// database work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agents/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "core/time/clock.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "scheduler/scheduled_job_commands.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "storage/database.hpp"

namespace qz::subsystems {
namespace scheduler_detail {

using commands::on_main_database;
using storage::Database;
using OptionalSeconds = std::optional<std::int64_t>;
using OptionalText = std::optional<std::string>;

auto list_jobs(agents::AppState& state) {
  return on_main_database(state, [](Database& database) { return lifecycle::list_scheduled_jobs(database); });
}

auto save_job(agents::AppState& state, storage::ScheduledJob job) {
  return on_main_database(state, [job = std::move(job), now = time::unix_seconds()](Database& database) {
    return lifecycle::save_scheduled_job(database, job, now);
  });
}

auto delete_job(agents::AppState& state, std::string id) {
  return on_main_database(state, [id = std::move(id)](Database& database) {
    return lifecycle::delete_scheduled_job(database, id);
  });
}

auto set_enabled(agents::AppState& state, std::string id, bool enabled, OptionalSeconds next_run_at) {
  return on_main_database(state, [id = std::move(id), enabled, next_run_at, now = time::unix_seconds()](
                                     Database& database) {
    return lifecycle::set_scheduled_job_enabled(database, id, enabled, next_run_at, now);
  });
}

auto set_next_run(agents::AppState& state, std::string id, OptionalSeconds next_run_at, OptionalSeconds last_run_at,
                  OptionalText last_status) {
  return on_main_database(state, [id = std::move(id), next_run_at, last_run_at, last_status = std::move(last_status),
                                  now = time::unix_seconds()](Database& database) {
    return lifecycle::set_scheduled_job_next_run(database, id, next_run_at, last_run_at, last_status, now);
  });
}

auto list_runs(agents::AppState& state, OptionalText job_id) {
  return on_main_database(state, [job_id = std::move(job_id)](Database& database) {
    return lifecycle::list_scheduled_job_runs(database, job_id);
  });
}

auto record_run(agents::AppState& state, storage::ScheduledJobRun run) {
  return on_main_database(state, [run = std::move(run)](Database& database) {
    return lifecycle::record_scheduled_job_run(database, run);
  });
}

auto list_windows(agents::AppState& state) {
  return on_main_database(state, [](Database& database) { return lifecycle::list_usage_windows(database); });
}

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

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "scheduler"};
  subsystem.commands = {
      command("list_scheduled_jobs", &list_jobs, app_state),
      command("save_scheduled_job", &save_job, app_state, arg<storage::ScheduledJob>("job")),
      command("delete_scheduled_job", &delete_job, app_state, arg<std::string>("id")),
      command("set_scheduled_job_enabled", &set_enabled, app_state, arg<std::string>("id"), arg<bool>("enabled"),
              optional_arg<std::int64_t>("nextRunAt")),
      command("set_scheduled_job_next_run", &set_next_run, app_state, arg<std::string>("id"),
              optional_arg<std::int64_t>("nextRunAt"), optional_arg<std::int64_t>("lastRunAt"),
              optional_arg<std::string>("lastStatus")),
      command("list_scheduled_job_runs", &list_runs, app_state, optional_arg<std::string>("jobId")),
      command("record_scheduled_job_run", &record_run, app_state, arg<storage::ScheduledJobRun>("run")),
      command("list_usage_windows", &list_windows, app_state),
  };
  subsystem.setup = {ipc::start_task(130, "run_scheduler_loop", &run_scheduler)};
  return subsystem;
}

}  // namespace qz::subsystems
