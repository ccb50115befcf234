/*
 * Locates the executable and condenses what is known about it into a status record. The search
 * tries its places in a fixed order and stops at the first hit; the probe then asks that binary
 * for its version, extracts the number and classifies it. A missing binary or version becomes a
 * field value, not an error. No result is kept, so each probe repeats the search.
 */
#include "agents/acp/opencode_probe.hpp"

#include <cstdlib>
#include <system_error>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/dirs/search_path.hpp"

namespace qz::agents::acp {

namespace opencode_probe_detail {

constexpr std::string_view kOpenCodeLogTarget = "quillarbor_lib::agents::acp::opencode";

// Its metadata can be read (a dangling link does not count).
bool entry_exists(const std::filesystem::path& path) {
  // The error_code overload reports failures such as a denied folder without throwing.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace opencode_probe_detail

std::optional<std::filesystem::path> find_on_augmented_path(std::string_view program) {
  return platform::find_on_search_path(program, platform::augmented_path());
}

std::optional<std::filesystem::path> resolve_opencode_binary(const std::optional<std::string>& override_path) {
  using namespace opencode_probe_detail;
  if (override_path) {
    if (!override_path->empty() && entry_exists(*override_path)) return std::filesystem::path(*override_path);
    // An empty override also lands here: it is logged as '' and the search continues.
    QZ_LOG_WARN(kOpenCodeLogTarget, "[opencode] binary_override '{}' does not exist — falling back to PATH discovery",
                *override_path);
  }
  const char* process_path = std::getenv("PATH");
  if (process_path != nullptr) {
    // The process's own PATH comes before the augmented one, so a binary found there wins over one
    // in the added folders.
    if (auto found = platform::find_on_search_path("opencode", process_path)) return found;
  }
  if (auto found = find_on_augmented_path("opencode")) return found;
  if (const char* prefix = std::getenv("NPM_CONFIG_PREFIX"); prefix != nullptr && *prefix != '\0') {
    // Passing the folder as a search path applies the same lookup rules as for the places before.
    if (auto found = platform::find_on_search_path("opencode", (std::filesystem::path(prefix) / "bin").string())) {
      return found;
    }
  }
  return std::nullopt;
}

OpenCodeStatus opencode_not_installed_status() { return OpenCodeStatus{}; }

OpenCodeStatus probe_opencode(const std::optional<std::string>& override_path) {
  auto binary = resolve_opencode_binary(override_path);
  if (!binary) return opencode_not_installed_status();
  OpenCodeStatus status;
  status.installed = true;
  // The reported path is made valid UTF-8 for the record, while the version is read through the
  // unaltered path, which is the one that names the file.
  status.binary_path = to_valid_utf8(binary->string());
  status.version = read_opencode_version(binary->string());
  // Without a version text the number stays none and is classified as such, but installed remains
  // true.
  if (status.version) status.parsed_version = extract_version_number(*status.version);
  status.support = classify_opencode_version(status.parsed_version);
  return status;
}

std::optional<std::string> opencode_installed_version(const std::optional<std::string>& override_path) {
  return probe_opencode(override_path).parsed_version;
}

}  // namespace qz::agents::acp
