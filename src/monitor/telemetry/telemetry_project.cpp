#include "monitor/telemetry/telemetry_project.hpp"

#include <system_error>

#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/telemetry/telemetry_tokens.hpp"

namespace qz::monitor::telemetry {

Result<TelemetrySetup, std::string> prepare_project_telemetry(const std::string& project_path,
                                                              const std::optional<std::string>& environment,
                                                              bool enable, std::optional<std::uint16_t> recorded_port,
                                                              const std::filesystem::path& secrets_store) {
  std::error_code error;
  if (!std::filesystem::is_directory(project_path, error)) {
    return fail("Project directory does not exist: " + project_path);
  }
  const std::string chosen = environment.value_or("dev");
  if (!is_telemetry_environment(chosen)) return fail(std::string("environment must be dev, staging or prod"));
  if (!enable) {
    const std::string token = find_telemetry_token(secrets_store, project_path).value_or("");
    return describe_project_telemetry(project_path, chosen, recorded_port, token);
  }
  QZ_TRY(const std::string token, ensure_telemetry_token(secrets_store, project_path));
  TelemetrySetup setup = describe_project_telemetry(project_path, chosen, recorded_port, token);
  QZ_TRY_VOID(setup_project_telemetry(setup, /*overwrite=*/true));
  setup.enabled = true;
  return setup;
}

Result<void, std::string> bootstrap_project_telemetry(const std::string& project_path,
                                                      std::optional<std::uint16_t> recorded_port,
                                                      const std::filesystem::path& secrets_store) {
  QZ_TRY(const std::string token, ensure_telemetry_token(secrets_store, project_path));
  const TelemetrySetup setup =
      describe_project_telemetry(project_path, "dev", recorded_port.value_or(kTelemetryPort), token);
  return setup_project_telemetry(setup, /*overwrite=*/false);
}

}  // namespace qz::monitor::telemetry
