#pragma once
// Proposing a monitor for a project from what the project folder shows: the
// origin remote and branches of its repository, environment URLs in its
// .env files and package.json, one command source per Docker Compose
// service, one file source per folder holding .log files, and the Render
// services built from the repository. Reads only; blocking.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.hpp"
#include "monitor/render_services.hpp"

namespace qz::monitor {

struct DetectedValue {
  std::string value;
  std::string source;      // "git" or "config-file"
  std::string confidence;  // "found" or "guessed"
};

// Its first five fields are those of a monitor source, so an accepted
// proposal saves as one.
struct ProposedSource {
  std::string environment;
  std::string source_type;
  std::string label;
  std::string config_json;
  std::string env_url;
  std::string provenance;  // "config-file", "heuristic" or "render"
  std::string confidence;
};

struct AutodiscoverResult {
  std::optional<DetectedValue> git_repo_url;
  std::optional<DetectedValue> report_branch;
  std::vector<std::string> branches;
  std::vector<DetectedValue> env_urls;
  std::vector<ProposedSource> sources;
  std::vector<std::string> warnings;
  std::uint64_t elapsed_ms = 0;
};

// What the Render lookup gave: nothing asked (no key), the services, or
// the failure's text.
using RenderLookupOutcome = std::variant<std::monostate, std::vector<RenderService>, std::string>;

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds kDiscoveryBudget{10};

// Never fails: whatever cannot be read is passed over. The log-folder walk
// stops with a warning once the 10-second budget (on `now`) is spent.
[[nodiscard]] AutodiscoverResult discover_monitor_sources(const std::filesystem::path& folder,
                                                          const RenderLookupOutcome& render,
                                                          const SteadyNow& now = std::chrono::steady_clock::now);

// The host and path of a remote URL in lower case, whatever its form
// (https, ssh, scp-like), without a trailing slash or ".git".
[[nodiscard]] std::string normalize_repo_url(std::string_view url);

// `url` without the user name and password of its authority.
[[nodiscard]] std::string without_userinfo(std::string_view url);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::DetectedValue> {
  using R = monitor::DetectedValue;
  static constexpr std::string_view name = "DetectedValue";
  static constexpr auto fields = std::make_tuple(field("value", &R::value), field("source", &R::source),
                                                 field("confidence", &R::confidence));
};

template <>
struct qz::json::RecordTraits<qz::monitor::ProposedSource> {
  using R = monitor::ProposedSource;
  static constexpr std::string_view name = "ProposedSource";
  static constexpr auto fields = std::make_tuple(
      field("environment", &R::environment), field("sourceType", &R::source_type), field("label", &R::label),
      field("configJson", &R::config_json), field("envUrl", &R::env_url), field("provenance", &R::provenance),
      field("confidence", &R::confidence));
};

template <>
struct qz::json::RecordTraits<qz::monitor::AutodiscoverResult> {
  using R = monitor::AutodiscoverResult;
  static constexpr std::string_view name = "AutodiscoverResult";
  static constexpr auto fields = std::make_tuple(
      field("gitRepoUrl", &R::git_repo_url), field("reportBranch", &R::report_branch),
      field("branches", &R::branches), field("envUrls", &R::env_urls), field("sources", &R::sources),
      field("warnings", &R::warnings), field("elapsedMs", &R::elapsed_ms));
};
