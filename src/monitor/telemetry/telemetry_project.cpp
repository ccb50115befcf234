/*
 * Sets up telemetry for a project in two ways: on request, with a chosen environment and
 * overwriting allowed, or as a bootstrap for "dev" without overwriting. Both obtain a token,
 * describe the set-up with it, write the files and then note in the port record which ones were
 * written. A failing step returns early, so the record is not touched unless the write succeeded.
 * With enable off, prepare_project_telemetry stops at the description and does none of the writing
 * steps.
 */
#include "monitor/telemetry/telemetry_project.hpp"

#include <system_error>

#include "monitor/telemetry/setup_port_record.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/telemetry/telemetry_tokens.hpp"

namespace qz::monitor::telemetry {

namespace {

TelemetrySetup with_outdated_files(TelemetrySetup setup, std::optional<std::uint16_t> recorded_port,
                                   const std::filesystem::path& secrets_store) {
  // Without a recorded port there is nothing to compare the files with, so the list stays as it
  // came.
  if (recorded_port) setup.outdated_setup_files = outdated_setup_files(setup_ports_record(secrets_store), *recorded_port);
  return setup;
}

}  // namespace

Result<TelemetrySetup, std::string> prepare_project_telemetry(const std::string& project_path,
                                                              const std::optional<std::string>& environment,
                                                              bool enable, std::optional<std::uint16_t> recorded_port,
                                                              const std::filesystem::path& secrets_store) {
  // With an error code the check does not throw; a path that cannot be examined is treated as
  // missing.
  std::error_code error;
  if (!std::filesystem::is_directory(project_path, error)) {
    return fail("Project directory does not exist: " + project_path);
  }
  const std::string chosen = environment.value_or("dev");
  if (!is_telemetry_environment(chosen)) return fail(std::string("environment must be dev, staging or prod"));
  if (!enable) {
    // Looks the token up without ensuring one; if none is found, the description gets an empty
    // one.
    const std::string token = find_telemetry_token(secrets_store, project_path).value_or("");
    return with_outdated_files(describe_project_telemetry(project_path, chosen, recorded_port, token), recorded_port,
                               secrets_store);
  }
  QZ_TRY(const std::string token, ensure_telemetry_token(secrets_store, project_path));
  TelemetrySetup setup = describe_project_telemetry(project_path, chosen, recorded_port, token);
  QZ_TRY(const auto written, setup_project_telemetry(setup, /*overwrite=*/true));
  note_written_setup_files(setup_ports_record(secrets_store), written, recorded_port.value_or(kTelemetryPort));
  setup.enabled = true;
  // Comes after the note above, so the comparison already sees the new ports of the files just
  // written.
  return with_outdated_files(std::move(setup), recorded_port, secrets_store);
}

Result<void, std::string> bootstrap_project_telemetry(const std::string& project_path,
                                                      std::optional<std::uint16_t> recorded_port,
                                                      const std::filesystem::path& secrets_store) {
  QZ_TRY(const std::string token, ensure_telemetry_token(secrets_store, project_path));
  const std::uint16_t port = recorded_port.value_or(kTelemetryPort);
  const TelemetrySetup setup = describe_project_telemetry(project_path, "dev", port, token);
  QZ_TRY(const auto written, setup_project_telemetry(setup, /*overwrite=*/false));
  // If nothing was written, this returns at once and the earlier entries and fallback port stay.
  note_written_setup_files(setup_ports_record(secrets_store), written, port);
  return {};
}

}  // namespace qz::monitor::telemetry
