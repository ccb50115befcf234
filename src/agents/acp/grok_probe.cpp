/*
 * Locates a grok executable, asks it for its version, and reads a local credentials file to judge
 * sign-in. probe_grok drives the rest: it resolves the launcher first, and the version query and
 * its classification run only when an executable was found. Failures along the way become empty
 * optionals or false, so a partly filled status is a normal result. The search places are passed
 * in as a value, which lets a caller supply its own instead of reading the environment.
 */
#include "agents/acp/grok_probe.hpp"

#include <cstdlib>

#include <fmt/core.h>

#include "agents/cli_environment.hpp"
#include "agents/process/probe_child.hpp"
#include "agents/semantic_version.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::agents::acp {

namespace grok_probe_detail {

constexpr std::string_view kGrokLogTarget = "quillarbor_lib::agents::acp::grok";

// A variable set to the empty string counts as unset.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool is_grok_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw, so an unreadable or missing path simply gives false.
  return std::filesystem::is_regular_file(path, error);
}

// A regular file this process may execute.
bool is_runnable_file(const std::filesystem::path& path) {
  if (path.empty() || !is_grok_file(path)) return false;
  // The execute check is borrowed from the search-path lookup by searching a single folder:
  // /home/u/.grok/bin/grok becomes a lookup of "grok" in "/home/u/.grok/bin".
  return platform::find_on_search_path(path.filename().string(), path.parent_path().string()).has_value();
}

std::string display(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

// `<grok> version --json` (10 s, killed at the limit): `currentVersion`
// trimmed, when it is a non-blank text.
std::optional<std::string> read_grok_version(const std::filesystem::path& executable) {
  const auto env = agents::default_cli_environment();
  const ProbeOutcome run =
      run_probe_child({{executable.string(), "version", "--json"}, env.search_path, env.version_time_limit});
  if (!run.succeeded()) return std::nullopt;
  // The child's output may hold arbitrary bytes, so it is made valid UTF-8 before parsing.
  auto parsed = json::parse(to_valid_utf8(run.out));
  if (!parsed) return std::nullopt;
  const json::Value* current = parsed->find("currentVersion");
  if (current == nullptr || current->as_string() == nullptr) return std::nullopt;
  std::string version(trim_white_space(*current->as_string()));
  if (version.empty()) return std::nullopt;
  return version;
}

// Null is accepted, so the result of a member lookup can be passed straight in.
bool non_blank_text(const json::Value* value) {
  return value != nullptr && value->as_string() != nullptr && !trim_white_space(*value->as_string()).empty();
}

}  // namespace grok_probe_detail

GrokSearchPlaces GrokSearchPlaces::from_environment() {
  using grok_probe_detail::non_empty_env;
  GrokSearchPlaces places;
  places.grok_bin_dir = non_empty_env("GROK_BIN_DIR");
  // Unlike the other two variables, an empty PATH is kept as an empty string rather than treated
  // as absent.
  if (const char* path = std::getenv("PATH")) places.process_path = std::string(path);
  if (auto home = non_empty_env("HOME")) places.home = std::filesystem::path(*home);
  return places;
}

GrokLaunchResolution resolve_grok_launcher(const std::optional<std::string>& override_path,
                                           const GrokSearchPlaces& places) {
  using namespace grok_probe_detail;
  GrokLaunchResolution resolution;
  const std::string refreshed = platform::compute_augmented_path();
  // Returns a copy of the resolution as it stands, so the detail line for a place must be pushed
  // before this is called.
  auto found = [&](std::filesystem::path path, GrokBinarySource source) {
    resolution.executable = std::move(path);
    resolution.source = source;
    return resolution;
  };
  if (override_path) {
    resolution.discovery_details.push_back("binary override: " + *override_path);
    // An override needs only to be a regular file; the places tried below must also be executable.
    if (!override_path->empty() && is_grok_file(*override_path)) {
      return found(*override_path, GrokBinarySource::kBinaryOverride);
    }
    // A bad override does not end the search. Its detail line stays in the list, so the result
    // still shows that it was tried.
    QZ_LOG_WARN(kGrokLogTarget, "[grok] binary_override '{}' is not a file — falling back to discovery",
                *override_path);
  }
  if (places.grok_bin_dir && !places.grok_bin_dir->empty()) {
    const auto candidate = std::filesystem::path(*places.grok_bin_dir) / "grok";
    resolution.discovery_details.push_back("GROK_BIN_DIR: " + display(candidate));
    if (is_runnable_file(candidate)) return found(candidate, GrokBinarySource::kGrokBinDir);
  }
  // Recorded even when no PATH was given, in which case the lookup is skipped.
  resolution.discovery_details.emplace_back("process PATH: grok");
  if (places.process_path) {
    if (auto hit = platform::find_on_search_path("grok", *places.process_path)) {
      return found(*hit, GrokBinarySource::kProcessPath);
    }
  }
  if (!places.home) {
    // Without a home folder this one line stands for both home-based candidates.
    resolution.discovery_details.emplace_back("default install: user profile unavailable");
  } else {
    const auto default_install = *places.home / ".grok" / "bin" / "grok";
    resolution.discovery_details.push_back("default install: " + display(default_install));
    if (is_runnable_file(default_install)) return found(default_install, GrokBinarySource::kDefaultInstall);
    const auto local_bin = *places.home / ".local" / "bin" / "grok";
    resolution.discovery_details.push_back("local bin: " + display(local_bin));
    if (is_runnable_file(local_bin)) return found(local_bin, GrokBinarySource::kLocalBin);
  }
  resolution.discovery_details.emplace_back("refreshed search path: grok");
  if (auto hit = platform::find_on_search_path("grok", refreshed)) return found(*hit, GrokBinarySource::kRefreshedPath);
  // Nothing matched: executable and source stay empty, and the details list what was tried.
  return resolution;
}

OpenCodeVersionSupport classify_grok_version(const std::optional<std::string>& parsed_version) {
  // A missing or unparsable version is reported as untested, not as too old, so it never counts as
  // unsupported.
  if (!parsed_version) return OpenCodeVersionSupport::kUntestedNewer;
  auto version = parse_semantic_version(*parsed_version);
  if (!version) return OpenCodeVersionSupport::kUntestedNewer;
  // Both bounds are inclusive: 0.9.9 is too old, 1.0.0 and 1.0.3 are supported, 1.0.4 is untested.
  // The same numbers are the defaults of min_version and tested_max_version in GrokStatus, so
  // change them together.
  static const SemanticVersion lowest = *parse_semantic_version("1.0.0");
  static const SemanticVersion tested = *parse_semantic_version("1.0.3");
  if (*version < lowest) return OpenCodeVersionSupport::kUnsupportedOld;
  if (*version > tested) return OpenCodeVersionSupport::kUntestedNewer;
  return OpenCodeVersionSupport::kSupported;
}

// Looks only at the stored file and sends no request, so an expired or revoked token still counts
// as signed in.
bool grok_signed_in(const std::optional<std::filesystem::path>& home) {
  using grok_probe_detail::non_blank_text;
  if (!home) return false;
  auto text = fs::read_file(*home / ".grok" / "auth.json");
  if (!text) return false;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return false;
  for (const auto& [name, entry] : *parsed->as_object()) {
    const json::Value* refresh_token = entry.find("refresh_token");
    // `key` is consulted only when `refresh_token` is absent. An entry with a blank refresh_token
    // and a filled key does not count.
    if (refresh_token != nullptr ? non_blank_text(refresh_token) : non_blank_text(entry.find("key"))) return true;
  }
  return false;
}

GrokStatus probe_grok(const std::optional<std::string>& override_path, const GrokSearchPlaces& places) {
  GrokLaunchResolution resolution = resolve_grok_launcher(override_path, places);
  GrokStatus status;
  // Moved over before the early return, so a status without an executable still explains where the
  // search went. There, support stays kNotInstalled and authenticated stays empty, meaning not
  // checked.
  status.discovery_details = std::move(resolution.discovery_details);
  if (!resolution.executable) return status;
  status.installed = true;
  status.binary_path = grok_probe_detail::display(*resolution.executable);
  status.binary_source = resolution.source;
  status.version = grok_probe_detail::read_grok_version(*resolution.executable);
  if (status.version) {
    // The full text is kept in version, while only its first word is parsed: "1.0.2 (stable)"
    // hands "1.0.2" to the extraction.
    const auto words = split_white_space(*status.version);
    if (!words.empty()) status.parsed_version = extract_version_number(words.front());
  }
  // Also runs when no version could be read, which replaces the kNotInstalled default with
  // kUntestedNewer.
  status.support = classify_grok_version(status.parsed_version);
  status.authenticated = grok_signed_in(places.home);
  return status;
}

}  // namespace qz::agents::acp
