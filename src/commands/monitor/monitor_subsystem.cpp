// Monitors: the per-project configurations with their log sources, the scan,
// and the findings, runs and statistics of the monitor view. The database
// work of each command runs on the blocking pool.

#include "commands/monitor/monitor_subsystem.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "agents/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "core/displayed_error.hpp"
#include "core/time/clock.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "monitor/monitor_flows.hpp"
#include "monitor/monitor_records.hpp"
#include "monitor/monitor_stats.hpp"
#include "monitor/probe_flows.hpp"
#include "monitor/telemetry/span_listing.hpp"
#include "monitor/telemetry_flows.hpp"
#include "storage/database.hpp"

namespace qz::subsystems {
namespace monitor_detail {

using commands::on_main_database;
using storage::Database;
using OptionalSeconds = std::optional<std::int64_t>;
using OptionalText = std::optional<std::string>;

boost::asio::awaitable<Result<monitor::MonitorConfigWithSources, std::string>>
save_config(agents::AppState &state, monitor::MonitorSaveRequest request) {
  return session_flows::save_monitor(state, std::move(request));
}

boost::asio::awaitable<Result<void, std::string>>
delete_config(agents::AppState &state, std::string project_path) {
  return session_flows::delete_monitor(state, std::move(project_path));
}

auto list_configs(agents::AppState &state) {
  return on_main_database(state, [](Database &database) {
    return displayed(storage::list_all_monitor_configs(database));
  });
}

boost::asio::awaitable<Result<storage::MonitorRunRow, std::string>>
run_scan(shell::ApplicationHandle app, agents::AppState &state,
         std::string project_path, std::string trigger) {
  return session_flows::scan_monitor(
      std::move(app), state, std::move(project_path), std::move(trigger));
}

auto list_findings(agents::AppState &state,
                   storage::MonitorFindingFilter filter) {
  return on_main_database(
      state, [filter = std::move(filter)](Database &database) {
        return displayed(storage::list_monitor_findings(database, filter));
      });
}

auto count_open(agents::AppState &state, OptionalText project_path) {
  return on_main_database(
      state, [project_path = std::move(project_path)](Database &database) {
        return displayed(monitor::count_open_findings(database, project_path));
      });
}

auto update_finding_status(agents::AppState &state, std::string id,
                           std::string status, OptionalText diagnosis,
                           OptionalText session_id, OptionalText fix_branch) {
  return on_main_database(
      state,
      [id = std::move(id), status = std::move(status),
       diagnosis = std::move(diagnosis), session_id = std::move(session_id),
       fix_branch = std::move(fix_branch),
       now = time::unix_seconds()](Database &database) {
        return displayed(storage::update_monitor_finding_status(
            database, id, status, diagnosis, session_id, fix_branch, now));
      });
}

auto list_runs(agents::AppState &state, OptionalText project_path,
               OptionalSeconds since, OptionalSeconds until,
               std::optional<std::uint32_t> limit) {
  return on_main_database(state, [project_path = std::move(project_path), since,
                                  until, limit](Database &database) {
    return displayed(storage::list_monitor_runs(database, project_path, since,
                                                until, limit));
  });
}

auto get_stats(agents::AppState &state, OptionalText project_path,
               OptionalSeconds since, OptionalSeconds until) {
  return on_main_database(state, [project_path = std::move(project_path), since,
                                  until](Database &database) {
    return displayed(
        monitor::compute_monitor_stats(database, project_path, since, until));
  });
}

boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>>
telemetry_setup(agents::AppState &state, std::string project_path,
                OptionalText environment, bool enable) {
  return session_flows::set_up_project_telemetry(
      state, std::move(project_path), std::move(environment), enable);
}

Result<std::vector<storage::TelemetrySpanRow>, std::string>
list_telemetry_spans(agents::AppState &state, OptionalText project_path,
                     std::int64_t since, std::int64_t until,
                     std::optional<std::uint32_t> limit) {
  if (state.database == nullptr) {
    return fail(std::string("Database error: the main database is not open"));
  }
  return monitor::telemetry::list_project_spans(*state.database, project_path,
                                                since, until, limit);
}

boost::asio::awaitable<Result<std::vector<monitor::SourceHealthResult>, std::string>>
check_environment_health(agents::AppState &state, std::string project_path) {
  return session_flows::run_monitor_health_checks(state, std::move(project_path));
}

boost::asio::awaitable<Result<monitor::AutodiscoverResult, std::string>>
autodiscover(std::string project_path, OptionalText render_api_key) {
  return session_flows::autodiscover_monitor(std::move(project_path),
                                             std::move(render_api_key));
}

boost::asio::awaitable<Result<monitor::GitCheckResult, std::string>>
git_check(std::string project_path) {
  return session_flows::check_monitor_repository(std::move(project_path));
}

boost::asio::awaitable<Result<std::vector<monitor::RenderService>, std::string>>
try_render_key(std::string api_key) {
  return session_flows::test_render_key(std::move(api_key));
}

// Started right after the approval server's task, whatever became of it;
// the receiver serves until the application ends.
boost::asio::awaitable<void>
start_telemetry_receiver(shell::ApplicationHandle app) {
  auto *state = app.state().try_get<agents::AppState>();
  if (state == nullptr) co_return;
  auto receiver = session_flows::start_telemetry_receiver(*state);
  if (receiver == nullptr) co_return;
  boost::asio::steady_timer forever(
      co_await boost::asio::this_coro::executor,
      boost::asio::steady_timer::time_point::max());
  auto [ignored] = co_await forever.async_wait(
      boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
}

} // namespace monitor_detail

ipc::Subsystem monitor_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace monitor_detail;

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "monitor"};
  subsystem.commands = {
      command("monitor_save_config", &save_config, app_state,
              arg<monitor::MonitorSaveRequest>("req")),
      command("monitor_delete_config", &delete_config, app_state,
              arg<std::string>("projectPath")),
      command("monitor_list_configs", &list_configs, app_state),
      command("monitor_run_scan", &run_scan, ipc::app_handle(), app_state,
              arg<std::string>("projectPath"), arg<std::string>("trigger")),
      command("monitor_list_findings", &list_findings, app_state,
              arg<storage::MonitorFindingFilter>("filter")),
      command("monitor_count_open", &count_open, app_state,
              optional_arg<std::string>("projectPath")),
      command("monitor_update_finding_status", &update_finding_status,
              app_state, arg<std::string>("id"), arg<std::string>("status"),
              optional_arg<std::string>("diagnosis"),
              optional_arg<std::string>("sessionId"),
              optional_arg<std::string>("fixBranch")),
      command("monitor_list_runs", &list_runs, app_state,
              optional_arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("since"),
              optional_arg<std::int64_t>("until"),
              optional_arg<std::uint32_t>("limit")),
      command("monitor_get_stats", &get_stats, app_state,
              optional_arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("since"),
              optional_arg<std::int64_t>("until")),
      command("monitor_run_health_checks", &check_environment_health, app_state,
              arg<std::string>("projectPath")),
      command("monitor_autodiscover", &autodiscover,
              arg<std::string>("projectPath"),
              optional_arg<std::string>("renderApiKey")),
      command("monitor_git_check", &git_check, arg<std::string>("projectPath")),
      command("monitor_test_render_key", &try_render_key,
              arg<std::string>("apiKey")),
      command("monitor_telemetry_setup", &telemetry_setup, app_state,
              arg<std::string>("projectPath"),
              optional_arg<std::string>("environment"), arg<bool>("enable")),
      ipc::blocking_command("monitor_list_telemetry_spans",
                            &list_telemetry_spans, app_state,
                            optional_arg<std::string>("projectPath"),
                            arg<std::int64_t>("since"),
                            arg<std::int64_t>("until"),
                            optional_arg<std::uint32_t>("limit")),
  };
  subsystem.setup = {ipc::start_task(41, "start_telemetry_receiver",
                                     &start_telemetry_receiver)};
  return subsystem;
}

} // namespace qz::subsystems
