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

#include "agents/approval/approval_broker.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "monitor/monitor_service.hpp"

namespace qz::subsystems {
namespace monitor_detail {

using monitor::MonitorService;
using OptionalSeconds = std::optional<std::int64_t>;
using OptionalText = std::optional<std::string>;

// A free function rather than a member pointer in the command table, because the application
// handle comes first in the argument list here while the service is the object of the call.
boost::asio::awaitable<Result<monitor::MonitorRunRow, std::string>>
run_scan(shell::ApplicationHandle app, MonitorService &monitors,
         std::string project_path, std::string trigger) {
  // The service's awaitable is returned directly, without a coroutine frame of its own; the handle
  // and both strings are moved into the call.
  return monitors.run_scan(std::move(app), std::move(project_path),
                           std::move(trigger));
}

boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>>
telemetry_setup(MonitorService &monitors, std::string project_path,
                OptionalText environment, bool enable) {
  // An absent environment is passed on as an empty optional, so the service can tell it from an
  // environment given as empty text. The flag selects between enabling and not enabling within the
  // same call.
  return monitors.set_up_telemetry(std::move(project_path),
                                   std::move(environment), enable);
}

// Starts the receiver once the approval server's start has ended, whatever
// became of it, so their start lines reach the log in that order; the
// receiver serves until the application ends.
boost::asio::awaitable<void>
start_telemetry_receiver(shell::ApplicationHandle app) {
  // This runs as a setup task with only the application handle, so it finds its services in the
  // managed state instead of receiving them as command arguments.
  auto *monitors = app.state().try_get<MonitorService>();
  // Without a monitor service there is nothing to receive for, and the task ends quietly, before
  // any waiting.
  if (monitors == nullptr) co_return;
  // The broker is optional: when none is managed the wait is skipped and the receiver starts at
  // once.
  if (auto *broker = app.state().try_get<agents::ApprovalBroker>();
      broker != nullptr) {
    // The shared pointer keeps the broker alive while this coroutine is suspended on it. It
    // requires that the broker is already owned by a shared pointer; otherwise shared_from_this
    // throws.
    const auto held = broker->shared_from_this();
    // The await's outcome is not inspected, so the receiver's start depends on the approval server
    // having settled and not on its success.
    co_await held->server_start_settled();
  }
  // The receiver is owned by this coroutine's frame, so it lives exactly as long as the coroutine
  // stays suspended below. Returning early would destroy the handle.
  auto receiver = monitors->start_telemetry_receiver();
  // A null receiver means there is nothing to keep alive, so the task ends here instead of parking
  // on the timer.
  if (receiver == nullptr) co_return;
  // A timer set to the latest representable time point serves as a wait that does not expire in
  // practice. It is declared after the receiver and so is destroyed before it.
  boost::asio::steady_timer forever(
      co_await boost::asio::this_coro::executor,
      boost::asio::steady_timer::time_point::max());
  // With as_tuple, a cancelled wait comes back as an error code instead of an exception. The
  // coroutine then runs to its end normally and releases the receiver, rather than leaving through
  // a throw.
  auto [ignored] = co_await forever.async_wait(
      boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ignored;
}

} // namespace monitor_detail

// Builds the monitor's command table, its managed service and its setup task. Most entries bind a
// member function of the service directly, with the looked-up service as its object; the two free
// functions above are bound where the call is adapted first.
ipc::Subsystem monitor_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace monitor_detail;

  // One lookup under this key is shared by all the entries below; renaming the key would affect
  // each of them.
  const auto monitors = state<MonitorService>("monitors");
  ipc::Subsystem subsystem{.name = "monitor"};
  // The decoders after each function follow its parameter order. For a finding's status update
  // that is id, status, diagnosis, session id and fix branch; the last three are optional texts,
  // so exchanging two of them would still compile and store values under the wrong meaning.
  subsystem.commands = {
      command("monitor_save_config", &MonitorService::save_config, monitors,
              arg<monitor::MonitorSaveRequest>("req")),
      command("monitor_delete_config", &MonitorService::delete_config, monitors,
              arg<std::string>("projectPath")),
      command("monitor_list_configs", &MonitorService::list_configs, monitors),
      command("monitor_run_scan", &run_scan, ipc::app_handle(), monitors,
              arg<std::string>("projectPath"), arg<std::string>("trigger")),
      command("monitor_list_findings", &MonitorService::list_findings, monitors,
              arg<monitor::MonitorFindingFilter>("filter")),
      command("monitor_count_open", &MonitorService::count_open_findings,
              monitors, optional_arg<std::string>("projectPath")),
      command("monitor_update_finding_status",
              &MonitorService::update_finding_status, monitors,
              arg<std::string>("id"), arg<std::string>("status"),
              optional_arg<std::string>("diagnosis"),
              optional_arg<std::string>("sessionId"),
              optional_arg<std::string>("fixBranch")),
      command("monitor_list_runs", &MonitorService::list_runs, monitors,
              optional_arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("since"),
              optional_arg<std::int64_t>("until"),
              optional_arg<std::uint32_t>("limit")),
      command("monitor_get_stats", &MonitorService::compute_stats, monitors,
              optional_arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("since"),
              optional_arg<std::int64_t>("until")),
      command("monitor_run_health_checks", &MonitorService::run_health_checks,
              monitors, arg<std::string>("projectPath")),
      command("monitor_autodiscover", &MonitorService::autodiscover, monitors,
              arg<std::string>("projectPath"),
              optional_arg<std::string>("renderApiKey")),
      command("monitor_git_check", &MonitorService::check_repository, monitors,
              arg<std::string>("projectPath")),
      command("monitor_test_render_key", &MonitorService::test_render_key,
              monitors, arg<std::string>("apiKey")),
      command("monitor_telemetry_setup", &telemetry_setup, monitors,
              arg<std::string>("projectPath"),
              optional_arg<std::string>("environment"), arg<bool>("enable")),
      ipc::blocking_command(
          "monitor_list_telemetry_spans", &MonitorService::list_telemetry_spans,
          monitors, optional_arg<std::string>("projectPath"),
          arg<std::int64_t>("since"), arg<std::int64_t>("until"),
          optional_arg<std::uint32_t>("limit")),
  };
  // Registers the service type that the commands and the receiver task look up.
  subsystem.state = {
      ipc::managed_service<MonitorService>("MonitorService")};
  // The receiver task is only named here; it tolerates a missing service or broker by itself, so
  // the entry needs no condition.
  subsystem.setup = {ipc::start_task("start_telemetry_receiver",
                                     &start_telemetry_receiver)};
  return subsystem;
}

} // namespace qz::subsystems
