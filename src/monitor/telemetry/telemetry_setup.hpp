#pragma once
// The exporter settings that point a project's OpenTelemetry SDK at the
// receiver: what they are (describe_project_telemetry, which only looks) and
// the two files in the project's `.quillarbor` folder that carry them
// (setup_project_telemetry).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::monitor::telemetry {

struct EnvironmentVariable {
  std::string name;
  std::string value;
};

// A set-up file that names a port the receiver no longer listens on.
struct OutdatedSetupFile {
  std::string path;
  std::uint16_t port = 0;
};

struct TelemetrySetup {
  std::string project_path;
  std::string ecosystem;
  bool enabled = false;
  std::string manifest_path;
  std::string endpoint;
  std::string environment;
  // OTEL_SERVICE_NAME, OTEL_EXPORTER_OTLP_ENDPOINT, OTEL_EXPORTER_OTLP_PROTOCOL,
  // OTEL_RESOURCE_ATTRIBUTES (values percent-encoded, as the SDKs decode
  // them) and OTEL_EXPORTER_OTLP_HEADERS (the project's bearer token).
  std::vector<EnvironmentVariable> environment_variables;
  std::string install_hint;
  bool receiver_online = false;
  // Every recorded set-up file (of any project) that still carries another
  // port than the receiver's; the set-up command of its project rewrites it.
  std::vector<OutdatedSetupFile> outdated_setup_files;
};

// "dev", "staging" or "prod", exactly.
[[nodiscard]] bool is_telemetry_environment(std::string_view environment);

// `recorded_port`: the receiver's, none when it did not start (4318 is
// written then). `token`: the project's telemetry token, empty while it has
// none. Never fails and writes nothing.
[[nodiscard]] TelemetrySetup describe_project_telemetry(std::string_view project_path, std::string_view environment,
                                                        std::optional<std::uint16_t> recorded_port,
                                                        std::string_view token);

// Writes `.quillarbor/telemetry.json` and `.quillarbor/telemetry.env` below
// the project, each through a temporary renamed into place. A `.quillarbor`
// that is a link or not a folder is refused, and nothing is opened through a
// link. With `overwrite` off an existing entry at either path is left as it
// is. Fails with "Project directory does not exist: <path>", "create
// telemetry directory: <reason>", "write telemetry manifest: <reason>" or
// "write telemetry environment: <reason>" (a manifest written before the
// last stays). Answers the files it wrote.
Result<std::vector<std::filesystem::path>, std::string> setup_project_telemetry(const TelemetrySetup& setup,
                                                                                bool overwrite);

// The manifest's text: pretty-printed, two spaces, no final line feed.
[[nodiscard]] std::string telemetry_manifest_text(const TelemetrySetup& setup);
// One NAME=value line per variable, each ended by a line feed.
[[nodiscard]] std::string telemetry_env_text(const TelemetrySetup& setup);

}  // namespace qz::monitor::telemetry

template <>
struct qz::json::RecordTraits<qz::monitor::telemetry::EnvironmentVariable> {
  using R = monitor::telemetry::EnvironmentVariable;
  static constexpr std::string_view name = "EnvironmentVariable";
  static constexpr auto fields = std::make_tuple(field("name", &R::name), field("value", &R::value));
};

template <>
struct qz::json::RecordTraits<qz::monitor::telemetry::OutdatedSetupFile> {
  using R = monitor::telemetry::OutdatedSetupFile;
  static constexpr std::string_view name = "OutdatedSetupFile";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("port", &R::port));
};

template <>
struct qz::json::RecordTraits<qz::monitor::telemetry::TelemetrySetup> {
  using R = monitor::telemetry::TelemetrySetup;
  static constexpr std::string_view name = "TelemetrySetup";
  static constexpr auto fields = std::make_tuple(
      field("projectPath", &R::project_path), field("ecosystem", &R::ecosystem), field("enabled", &R::enabled),
      field("manifestPath", &R::manifest_path), field("endpoint", &R::endpoint),
      field("environment", &R::environment), field("environmentVariables", &R::environment_variables),
      field("installHint", &R::install_hint), field("receiverOnline", &R::receiver_online),
      field("outdatedSetupFiles", &R::outdated_setup_files));
};
