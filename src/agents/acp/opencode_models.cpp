#include "agents/acp/opencode_models.hpp"

#include <optional>

#include <fmt/core.h>

#include "agents/process/probe_child.hpp"
#include "core/sync/guarded.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::agents::acp {

namespace opencode_models_detail {

sync::Guarded<std::optional<std::vector<OpenCodeModel>>>& kept_models() {
  static sync::Guarded<std::optional<std::vector<OpenCodeModel>>> kept;
  return kept;
}

// "15s"; a limit that is not whole seconds in milliseconds ("300ms").
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

std::string exit_status_text(int exit_code) {
  if (exit_code < 0) return "signal";
  return fmt::format("exit status: {}", exit_code);
}

}  // namespace opencode_models_detail

std::vector<OpenCodeModel> parse_opencode_models(std::string_view output, const std::set<std::string>& configured) {
  std::vector<OpenCodeModel> models;
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    const auto slash = line.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == line.size()) continue;
    std::string provider(line.substr(0, slash));
    const bool is_configured = configured.contains(provider);
    models.push_back(OpenCodeModel{std::string(line), std::move(provider), is_configured});
  }
  return models;
}

Result<std::vector<OpenCodeModel>, std::string> run_opencode_models(const OpenCodeModelsRun& run) {
  using namespace opencode_models_detail;
  if (!run.refresh) {
    if (auto kept = *kept_models().lock()) return std::move(*kept);
  }
  ProbeOptions options;
  options.argv = {run.executable, "models"};
  options.time_limit = run.time_limit;
  options.output_cap = std::size_t{16} << 20;
  options.extra_env = run.key_env;
  const ProbeOutcome outcome = run_probe_child(options);
  switch (outcome.kind) {
    case ProbeOutcome::Kind::kSpawnFailed:
      return fail("spawn opencode models: " + outcome.error);
    case ProbeOutcome::Kind::kWaitFailed:
      return fail("opencode models io error: " + outcome.error);
    case ProbeOutcome::Kind::kTimedOut:
      return fail("opencode models timed out after " + limit_text(run.time_limit));
    case ProbeOutcome::Kind::kExited:
      break;
  }
  if (outcome.exit_code != 0) return fail("opencode models exited with " + exit_status_text(outcome.exit_code));
  auto models = parse_opencode_models(to_valid_utf8(outcome.out), run.configured);
  *kept_models().lock() = models;
  return models;
}

}  // namespace qz::agents::acp
