/*
 * Works out the OpenTelemetry exporter settings for a project folder and writes them out as a JSON
 * manifest and an environment file. Describing inspects the folder and combines the result with
 * the port, environment and token into one TelemetrySetup. Both file texts are rendered from that
 * struct, so endpoint and resource attributes agree between them. Writing goes through descriptors
 * of the opened folders instead of full paths, manifest first and environment file second.
 */
#include "monitor/telemetry/telemetry_setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/json/indent.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "monitor/path_text.hpp"
#include "monitor/render_source.hpp"
#include "monitor/telemetry/dotnet_project_file.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/utf8_text.hpp"
#include "platform/fs/creation_mask.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/fs/write_at.hpp"

namespace qz::monitor::telemetry {

namespace {

constexpr std::string_view kTelemetrySetupLogTarget = "quillarbor_lib::commands::monitor_telemetry";
// The SDKs drop the whole resource-attribute variable for a value longer
// than this.
constexpr std::size_t kAttributeValueLimit = 255;

struct Ecosystem {
  std::string_view name;
  std::string_view hint;
};

constexpr Ecosystem kNode{"node", "Use @opentelemetry/auto-instrumentations-node (zero-code Node bootstrap)."};
constexpr Ecosystem kPython{"python", "Use opentelemetry-distro and opentelemetry-instrument for zero-code startup."};
constexpr Ecosystem kRust{"rust", "Use opentelemetry-otlp with a Tokio batch exporter."};
constexpr Ecosystem kJava{"java", "Start with the OpenTelemetry Java agent (-javaagent)."};
constexpr Ecosystem kDotnet{"dotnet", "Use the OpenTelemetry .NET automatic instrumentation module."};
constexpr Ecosystem kGeneric{"opentelemetry", "Point any OTLP/HTTP exporter at the local Quillarbor endpoint."};

// The first marker in table order wins: a folder with both package.json and Cargo.toml is "node".
// .NET comes after the table because its project files have no fixed name, so the folder has to be
// listed. Whatever cannot be read counts as absent, which ends in the generic entry.
Ecosystem detect_ecosystem(const std::filesystem::path& project) {
  static constexpr std::pair<std::string_view, const Ecosystem*> kMarkers[] = {
      {"package.json", &kNode}, {"pyproject.toml", &kPython}, {"requirements.txt", &kPython},
      {"Cargo.toml", &kRust},   {"pom.xml", &kJava},          {"build.gradle", &kJava},
      {"build.gradle.kts", &kJava}};
  std::error_code error;
  for (const auto& [marker, ecosystem] : kMarkers) {
    if (std::filesystem::is_regular_file(project / marker, error)) return *ecosystem;
  }
  std::filesystem::directory_iterator entries(project, error);
  // A folder that cannot be opened, or an error while stepping, ends the loop instead of throwing.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (is_dotnet_project_file(entries->path().filename().string())) return kDotnet;
  }
  return kGeneric;
}

// Commas and equals signs separate the pairs in the variable, hence the encoding. The limit is
// checked on the encoded text, where an escaped byte takes three characters: 90 escaped bytes make
// 270 and pass the limit of 255. A value that is too long is logged but still returned whole.
std::string attribute_value(std::string_view project_path, std::string_view raw) {
  std::string encoded = percent_encode(raw);
  if (encoded.size() > kAttributeValueLimit) {
    QZ_LOG_WARN(kTelemetrySetupLogTarget,
                "[telemetry] a resource attribute of {} is {} characters long; OpenTelemetry SDKs ignore "
                "OTEL_RESOURCE_ATTRIBUTES with a value over {}",
                project_path, encoded.size(), kAttributeValueLimit);
  }
  return encoded;
}

std::string system_text(int error_number) { return std::error_code(error_number, std::generic_category()).message(); }

// Replaces `name` in the open folder with `bytes` through a fresh temporary
// beside it, the folder synced after the rename: a link at `name` is
// replaced, never followed. False when an entry there was kept.
Result<bool, std::string> write_entry(int folder, std::string_view name, std::string_view bytes, mode_t mode,
                                      bool overwrite) {
  const std::string target(name);
  struct stat existing {};
  // The entry itself is examined, not what it points to, so even a dangling link counts as present
  // and is kept. If the look fails for whatever reason, the write goes ahead and reports its own
  // error.
  if (!overwrite && ::fstatat(folder, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return false;
  auto written = fs::write_file_atomically_at(folder, target, bytes, mode);
  if (!written) return fail(system_text(written.error().os_code()));
  return true;
}

}  // namespace

bool is_telemetry_environment(std::string_view environment) {
  return environment == "dev" || environment == "staging" || environment == "prod";
}

// Takes the environment name as given; checking it is the caller's part. `enabled` reflects the
// disk at this moment, so a description made before the files are written shows the state before
// them.
TelemetrySetup describe_project_telemetry(std::string_view project_path, std::string_view environment,
                                          std::optional<std::uint16_t> recorded_port, std::string_view token) {
  TelemetrySetup setup;
  const std::filesystem::path project{std::string(project_path)};
  setup.project_path = to_valid_utf8(project_path);
  const Ecosystem ecosystem = detect_ecosystem(project);
  setup.ecosystem = ecosystem.name;
  setup.install_hint = ecosystem.hint;
  const std::filesystem::path manifest = project / ".quillarbor" / "telemetry.json";
  std::error_code error;
  setup.enabled = std::filesystem::is_regular_file(manifest, error);
  setup.manifest_path = to_valid_utf8(manifest.string());
  setup.endpoint = "http://127.0.0.1:" + std::to_string(recorded_port.value_or(kTelemetryPort));
  setup.environment = environment;
  setup.receiver_online = recorded_port.has_value();

  const auto folder_name = last_path_component(project_path);
  // A path without a last component, or a name that is not valid UTF-8, makes the service name
  // "application".
  const bool usable_name = folder_name && to_valid_utf8(*folder_name) == *folder_name;
  const std::string resource_attributes = "quillarbor.project.path=" +
                                          attribute_value(project_path, setup.project_path) +
                                          ",deployment.environment.name=" + attribute_value(project_path, environment);
  setup.environment_variables = {
      {"OTEL_SERVICE_NAME", usable_name ? std::string(*folder_name) : std::string("application")},
      {"OTEL_EXPORTER_OTLP_ENDPOINT", setup.endpoint},
      {"OTEL_EXPORTER_OTLP_PROTOCOL", "http/protobuf"},
      {"OTEL_RESOURCE_ATTRIBUTES", resource_attributes},
      {"OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20" + std::string(token)},
  };
  return setup;
}

// Takes the resource attributes from the finished variable list instead of building them again;
// they stay empty if the list lacks them. The bearer header is left out on purpose of access: this
// file gets ordinary permissions, unlike the environment file.
std::string telemetry_manifest_text(const TelemetrySetup& setup) {
  std::string resource_attributes;
  for (const auto& variable : setup.environment_variables) {
    if (variable.name == "OTEL_RESOURCE_ATTRIBUTES") resource_attributes = variable.value;
  }
  std::string compact;
  json::Writer writer(compact);
  writer.begin_object();
  writer.key("version");
  writer.integer(1);
  writer.key("provider");
  writer.string("opentelemetry");
  writer.key("protocol");
  writer.string("otlp/http");
  writer.key("endpoint");
  writer.string(setup.endpoint);
  writer.key("environment");
  writer.string(setup.environment);
  writer.key("ecosystem");
  writer.string(setup.ecosystem);
  writer.key("resourceAttributes");
  writer.string(resource_attributes);
  writer.end_object();
  return json::indent_compact_text(compact);
}

std::string telemetry_env_text(const TelemetrySetup& setup) {
  std::string text;
  for (const auto& variable : setup.environment_variables) text += variable.name + "=" + variable.value + "\n";
  return text;
}

// Each step relies on the one before: the project folder is opened, `.quillarbor` is created in it
// and opened beneath it, and only then are the files written. After a failure the caller gets just
// the error, not the list of files written so far.
Result<std::vector<std::filesystem::path>, std::string> setup_project_telemetry(const TelemetrySetup& setup,
                                                                                bool overwrite) {
  const std::filesystem::path project{setup.project_path};
  std::error_code error;
  if (!std::filesystem::is_directory(project, error)) {
    return fail("Project directory does not exist: " + setup.project_path);
  }
  // The project folder itself is the user's choice, links and all; below
  // it nothing is followed.
  fs::UniqueFd project_fd(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!project_fd) return fail("create telemetry directory: " + system_text(errno));
  // The mode is narrowed by the process's umask. EEXIST is accepted whatever the entry is, because
  // the open that follows refuses a link or a plain file.
  if (::mkdirat(project_fd.get(), ".quillarbor", 0777) != 0 && errno != EEXIST) {
    return fail("create telemetry directory: " + system_text(errno));
  }
  auto folder = fs::open_beneath(project_fd.get(), ".quillarbor", O_RDONLY | O_DIRECTORY);
  if (!folder) {
    const int code = folder.error().os_code();
    // ELOOP stands for a link and ENOTDIR for something that is no folder; both get a message
    // naming the cause instead of the system's text.
    if (code == ELOOP || code == ENOTDIR) return fail(std::string("create telemetry directory: .quillarbor is a link or not a folder"));
    return fail("create telemetry directory: " + system_text(code));
  }
  // Holds only what this call wrote. With overwrite off, a manifest already there and no
  // environment file, it ends up with telemetry.env alone.
  std::vector<std::filesystem::path> written_files;
  const std::filesystem::path folder_path = project / ".quillarbor";
  auto manifest =
      write_entry(folder->get(), "telemetry.json", telemetry_manifest_text(setup), fs::user_file_mode(), overwrite);
  if (!manifest) return fail("write telemetry manifest: " + manifest.error());
  if (*manifest) written_files.push_back(folder_path / "telemetry.json");
  // The environment file holds the project's token: for its owner only.
  auto environment = write_entry(folder->get(), "telemetry.env", telemetry_env_text(setup), 0600, overwrite);
  if (!environment) return fail("write telemetry environment: " + environment.error());
  if (*environment) written_files.push_back(folder_path / "telemetry.env");
  return written_files;
}

}  // namespace qz::monitor::telemetry
