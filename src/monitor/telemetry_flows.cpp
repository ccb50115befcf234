#include "monitor/telemetry_flows.hpp"

#include <utility>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "composer/attachment_store.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/telemetry/setup_port_record.hpp"
#include "monitor/telemetry/telemetry_project.hpp"
#include "monitor/telemetry/telemetry_tokens.hpp"

namespace qz::session_flows {

namespace {

constexpr std::string_view kSetupLogTarget = "quillarbor_lib";

// An application reads its endpoint from these files: one that names
// another port sends its spans and token to whoever holds that port.
void log_outdated_setup_files(const std::filesystem::path& record, std::uint16_t port) {
  const auto outdated = monitor::telemetry::outdated_setup_files(record, port);
  if (outdated.empty()) return;
  std::string files;
  for (const auto& file : outdated) {
    if (!files.empty()) files += ", ";
    files += file.path + " (port " + std::to_string(file.port) + ")";
  }
  QZ_LOG_WARN(kSetupLogTarget,
              "[setup] OTLP telemetry receiver moved to port {}; these set-up files still name another port until "
              "the telemetry set-up of their project is run again: {}",
              port, files);
}

}  // namespace

std::unique_ptr<monitor::telemetry::TelemetryReceiver> start_telemetry_receiver(agents::AppState& state) {
  auto data_dir = monitor::monitor_data_dir();
  if (!data_dir) {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start telemetry receiver: {}", data_dir.error());
    return nullptr;
  }
  const std::filesystem::path store = *data_dir / monitor::kMonitorSecretsFileName;
  const std::filesystem::path record = monitor::telemetry::setup_ports_record(store);
  auto tokens = std::make_shared<monitor::telemetry::TelemetryTokenBook>(store);
  monitor::telemetry::TelemetryReceiverOptions options;
  options.second_choice_port = monitor::telemetry::setup_fallback_port(record);
  options.database = state.database;
  options.project_of_token = [tokens](std::string_view token) { return tokens->project_of(token); };
  auto receiver = monitor::telemetry::TelemetryReceiver::start(std::move(options));
  if (!receiver) {
    QZ_LOG_ERROR(kSetupLogTarget, "[setup] Failed to start telemetry receiver: {}", receiver.error());
    return nullptr;
  }
  const std::uint16_t port = (*receiver)->port();
  if (state.approval_broker) state.approval_broker->publish_telemetry_port(port);
  QZ_LOG_INFO(kSetupLogTarget, "[setup] OTLP telemetry receiver started on port {}", port);
  log_outdated_setup_files(record, port);
  return std::move(*receiver);
}

boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>> set_up_project_telemetry(
    agents::AppState& state, std::string project_path, std::optional<std::string> environment, bool enable) {
  const auto port = state.approval_broker ? state.approval_broker->telemetry_port() : std::nullopt;
  QZ_CO_TRY(auto data_dir, monitor::monitor_data_dir());
  merge_integration::RepositoryMutationGuard guard;
  if (enable) {
    std::vector<std::string> repositories{project_path};
    QZ_CO_TRY(guard, co_await merge_integration::await_repository_mutation_guard(state.database.get(),
                                                                                 std::move(repositories)));
  }
  auto job = [project_path = std::move(project_path), environment = std::move(environment), enable, port,
              store = data_dir / monitor::kMonitorSecretsFileName]() {
    auto prepared = monitor::telemetry::prepare_project_telemetry(project_path, environment, enable, port, store);
    if (prepared && enable) composer::ensure_attachments_gitignored(project_path);
    return prepared;
  };
  auto prepared = co_await rt::run_blocking(std::move(job));
  guard.reset();
  if (!prepared.has_value()) co_return fail("telemetry setup task failed: " + prepared.error().display());
  co_return std::move(*prepared);
}

Result<void, std::string> bootstrap_telemetry_files(const std::string& project_path,
                                                    std::optional<std::uint16_t> receiver_port,
                                                    const std::filesystem::path& secrets_store) {
  QZ_TRY_VOID(monitor::telemetry::bootstrap_project_telemetry(project_path, receiver_port, secrets_store));
  composer::ensure_attachments_gitignored(project_path);
  return {};
}

}  // namespace qz::session_flows
