/*
 * Connects the telemetry receiver and its per-project set-up through two shared things: the
 * secrets file in the monitor data folder and the port held by the approval broker. Starting the
 * receiver publishes the port; set-up reads it back later and passes it on together with the same
 * file path. Set-up can run before or without a receiver, and then works with whatever port the
 * broker reports, possibly none.
 */
#include "session_flows/monitor/telemetry_flows.hpp"

#include <utility>

#include "agents/approval/approval_broker.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/telemetry/telemetry_project.hpp"
#include "monitor/telemetry/telemetry_tokens.hpp"

namespace qz::session_flows {

namespace {

constexpr std::string_view kSetupLogTarget = "quillarbor_lib";

}  // namespace

std::unique_ptr<monitor::telemetry::TelemetryReceiver> start_telemetry_receiver(agents::AppState& state) {
  auto data_dir = monitor::monitor_data_dir();
  if (!data_dir) {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start telemetry receiver: {}", data_dir.error());
    return nullptr;
  }
  auto tokens =
      std::make_shared<monitor::telemetry::TelemetryTokenBook>(*data_dir / monitor::kMonitorSecretsFileName);
  monitor::telemetry::TelemetryReceiverOptions options;
  options.database = state.database;
  // The callback holds the token book by shared pointer, so the book lives as long as the receiver
  // keeps the callback, well past this function's return.
  options.project_of_token = [tokens](std::string_view token) { return tokens->project_of(token); };
  auto receiver = monitor::telemetry::TelemetryReceiver::start(std::move(options));
  if (!receiver) {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start telemetry receiver: {}", receiver.error());
    return nullptr;
  }
  // The port is known only after a successful start, so a failed start publishes nothing.
  const std::uint16_t port = (*receiver)->port();
  if (state.approval_broker) state.approval_broker->publish_telemetry_port(port);
  QZ_LOG_INFO(kSetupLogTarget, "[setup] OTLP telemetry receiver started on port {}", port);
  return std::move(*receiver);
}

boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>> set_up_project_telemetry(
    agents::AppState& state, std::string project_path, std::optional<std::string> environment, bool enable) {
  // Read before the hop, so the pool job carries a plain value and never touches `state`.
  const auto port = state.approval_broker ? state.approval_broker->telemetry_port() : std::nullopt;
  QZ_CO_TRY(auto data_dir, monitor::monitor_data_dir());
  auto job = [project_path = std::move(project_path), environment = std::move(environment), enable, port,
              store = data_dir / monitor::kMonitorSecretsFileName]() {
    return monitor::telemetry::prepare_project_telemetry(project_path, environment, enable, port, store);
  };
  auto prepared = co_await rt::run_blocking(std::move(job));
  if (!prepared.has_value()) co_return fail("telemetry setup task failed: " + prepared.error().display());
  co_return std::move(*prepared);
}

}  // namespace qz::session_flows
