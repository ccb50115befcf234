/*
 * Joins project creation to the monitor's telemetry set-up. Each public coroutine looks up the
 * confirmer, builds a telemetry callback and passes both to the matching scaffold function, which
 * receives the callback as an argument. When called with a project, the callback finds the data
 * folder and port, then has the files written on the blocking pool.
 */
#include "scaffold/scaffold_flows.hpp"

#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/monitor_service.hpp"
#include "monitor/telemetry_flows.hpp"
#include "platform/confirm/confirmer.hpp"

namespace qz::scaffold {
namespace scaffold_flow_detail {

// The closure owns its strings and path, so it does not depend on the caller's variables while it
// runs on the pool.
auto telemetry_job(std::string project, std::optional<std::uint16_t> port, std::filesystem::path store) {
  return [project = std::move(project), port, store = std::move(store)] {
    return monitor::bootstrap_telemetry_files(project, port, store);
  };
}

// The receiver's port when it listens (the set-up's own default otherwise).
boost::asio::awaitable<std::optional<std::string>> bootstrap_telemetry(shell::ApplicationHandle app,
                                                                       std::string project) {
  // An empty optional returned from this coroutine means success; a string is the failure text.
  auto data_dir = monitor::monitor_data_dir();
  if (!data_dir.has_value()) co_return std::move(data_dir).error();
  const auto* monitors = app.state().try_get<monitor::MonitorService>();
  const auto port = monitors != nullptr ? monitors->telemetry_port() : std::nullopt;
  auto written =
      co_await rt::run_blocking(telemetry_job(std::move(project), port, *data_dir / monitor::kMonitorSecretsFileName));
  // Two layers can fail: the outer result belongs to the pool run, the inner one to the set-up job
  // itself.
  if (!written.has_value()) co_return written.error().display();
  if (!written->has_value()) co_return std::move(*written).error();
  co_return std::nullopt;
}

// The callback keeps its own copy of the handle, and the coroutine takes another by value, so the
// coroutine does not rely on the callback staying alive.
TelemetryBootstrap telemetry_for(const shell::ApplicationHandle& app) {
  return [app](std::string project) { return bootstrap_telemetry(app, std::move(project)); };
}

}  // namespace scaffold_flow_detail

boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_template_with_telemetry(
    shell::ApplicationHandle app, TemplateScaffoldRequest request) {
  const confirm::Confirmer* confirmer = app.state().try_get<confirm::Confirmer>();
  // Must be built before the handle is moved into the call below.
  auto telemetry = scaffold_flow_detail::telemetry_for(app);
  co_return co_await scaffold_from_template(std::move(app), confirmer, std::move(request), std::move(telemetry));
}

boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_cli_with_telemetry(
    shell::ApplicationHandle app, CliScaffoldRequest request) {
  const confirm::Confirmer* confirmer = app.state().try_get<confirm::Confirmer>();
  // Copies the handle here, ahead of the move in the next statement.
  auto telemetry = scaffold_flow_detail::telemetry_for(app);
  co_return co_await scaffold_from_cli(std::move(app), confirmer, std::move(request), std::move(telemetry));
}

}  // namespace qz::scaffold
