// Monitors: the per-project configurations with their log sources, the scan,
// and the findings, runs and statistics of the monitor view. Each arm decodes
// its arguments and calls the monitor's service.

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

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "monitor/monitor_service.hpp"

namespace qz::subsystems {
namespace monitor_detail {

using monitor::MonitorService;
using OptionalSeconds = std::optional<std::int64_t>;
using OptionalText = std::optional<std::string>;

boost::asio::awaitable<Result<monitor::MonitorConfigWithSources, std::string>>
save_config(MonitorService &monitors, monitor::MonitorSaveRequest request) {
  return monitors.save_config(std::move(request));
}

boost::asio::awaitable<Result<void, std::string>>
delete_config(MonitorService &monitors, std::string project_path) {
  return monitors.delete_config(std::move(project_path));
}

auto list_configs(MonitorService &monitors) { return monitors.list_configs(); }

boost::asio::awaitable<Result<storage::MonitorRunRow, std::string>>
run_scan(shell::ApplicationHandle app, MonitorService &monitors,
         std::string project_path, std::string trigger) {
  return monitors.run_scan(std::move(app), std::move(project_path),
                           std::move(trigger));
}

auto list_findings(MonitorService &monitors,
                   storage::MonitorFindingFilter filter) {
  return monitors.list_findings(std::move(filter));
}

auto count_open(MonitorService &monitors, OptionalText project_path) {
  return monitors.count_open_findings(std::move(project_path));
}

auto update_finding_status(MonitorService &monitors, std::string id,
                           std::string status, OptionalText diagnosis,
                           OptionalText session_id, OptionalText fix_branch) {
  return monitors.update_finding_status(
      std::move(id), std::move(status), std::move(diagnosis),
      std::move(session_id), std::move(fix_branch));
}

auto list_runs(MonitorService &monitors, OptionalText project_path,
               OptionalSeconds since, OptionalSeconds until,
               std::optional<std::uint32_t> limit) {
  return monitors.list_runs(std::move(project_path), since, until, limit);
}

auto get_stats(MonitorService &monitors, OptionalText project_path,
               OptionalSeconds since, OptionalSeconds until) {
  return monitors.compute_stats(std::move(project_path), since, until);
}

boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>>
telemetry_setup(MonitorService &monitors, std::string project_path,
                OptionalText environment, bool enable) {
  return monitors.set_up_telemetry(std::move(project_path),
                                   std::move(environment), enable);
}

Result<std::vector<storage::TelemetrySpanRow>, std::string>
list_telemetry_spans(MonitorService &monitors, OptionalText project_path,
                     std::int64_t since, std::int64_t until,
                     std::optional<std::uint32_t> limit) {
  return monitors.list_telemetry_spans(project_path, since, until, limit);
}

boost::asio::awaitable<Result<std::vector<monitor::SourceHealthResult>, std::string>>
check_environment_health(MonitorService &monitors, std::string project_path) {
  return monitors.run_health_checks(std::move(project_path));
}

boost::asio::awaitable<Result<monitor::AutodiscoverResult, std::string>>
autodiscover(MonitorService &monitors, std::string project_path,
             OptionalText render_api_key) {
  return monitors.autodiscover(std::move(project_path),
                               std::move(render_api_key));
}

boost::asio::awaitable<Result<monitor::GitCheckResult, std::string>>
git_check(MonitorService &monitors, std::string project_path) {
  return monitors.check_repository(std::move(project_path));
}

boost::asio::awaitable<Result<std::vector<monitor::RenderService>, std::string>>
try_render_key(MonitorService &monitors, std::string api_key) {
  return monitors.test_render_key(std::move(api_key));
}

// Started right after the approval server's task, whatever became of it;
// the receiver serves until the application ends.
boost::asio::awaitable<void>
start_telemetry_receiver(shell::ApplicationHandle app) {
  auto *monitors = app.state().try_get<MonitorService>();
  if (monitors == nullptr) co_return;
  auto receiver = monitors->start_telemetry_receiver();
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

  const auto monitors = state<MonitorService>("monitors");
  ipc::Subsystem subsystem{.name = "monitor"};
  subsystem.commands = {
      command("monitor_save_config", &save_config, monitors,
              arg<monitor::MonitorSaveRequest>("req")),
      command("monitor_delete_config", &delete_config, monitors,
              arg<std::string>("projectPath")),
      command("monitor_list_configs", &list_configs, monitors),
      command("monitor_run_scan", &run_scan, ipc::app_handle(), monitors,
              arg<std::string>("projectPath"), arg<std::string>("trigger")),
      command("monitor_list_findings", &list_findings, monitors,
              arg<storage::MonitorFindingFilter>("filter")),
      command("monitor_count_open", &count_open, monitors,
              optional_arg<std::string>("projectPath")),
      command("monitor_update_finding_status", &update_finding_status,
              monitors, arg<std::string>("id"), arg<std::string>("status"),
              optional_arg<std::string>("diagnosis"),
              optional_arg<std::string>("sessionId"),
              optional_arg<std::string>("fixBranch")),
      command("monitor_list_runs", &list_runs, monitors,
              optional_arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("since"),
              optional_arg<std::int64_t>("until"),
              optional_arg<std::uint32_t>("limit")),
      command("monitor_get_stats", &get_stats, monitors,
              optional_arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("since"),
              optional_arg<std::int64_t>("until")),
      command("monitor_run_health_checks", &check_environment_health, monitors,
              arg<std::string>("projectPath")),
      command("monitor_autodiscover", &autodiscover, monitors,
              arg<std::string>("projectPath"),
              optional_arg<std::string>("renderApiKey")),
      command("monitor_git_check", &git_check, monitors,
              arg<std::string>("projectPath")),
      command("monitor_test_render_key", &try_render_key, monitors,
              arg<std::string>("apiKey")),
      command("monitor_telemetry_setup", &telemetry_setup, monitors,
              arg<std::string>("projectPath"),
              optional_arg<std::string>("environment"), arg<bool>("enable")),
      ipc::blocking_command("monitor_list_telemetry_spans",
                            &list_telemetry_spans, monitors,
                            optional_arg<std::string>("projectPath"),
                            arg<std::int64_t>("since"),
                            arg<std::int64_t>("until"),
                            optional_arg<std::uint32_t>("limit")),
  };
  subsystem.state = {
      ipc::managed_service<MonitorService>(82, "MonitorService")};
  subsystem.setup = {ipc::start_task(41, "start_telemetry_receiver",
                                     &start_telemetry_receiver)};
  return subsystem;
}

} // namespace qz::subsystems
