#pragma once
// The models the installed OpenCode CLI offers (`opencode models`), each
// marked with whether its provider is configured, and the process-wide copy
// of the last list read.

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::agents::acp {

struct OpenCodeModel {
  std::string id;        // the whole trimmed line, "<provider>/<model>"
  std::string provider;  // before the first "/"
  bool configured = false;
  friend bool operator==(const OpenCodeModel&, const OpenCodeModel&) = default;
};

// Lines ("\n", a "\r" before it dropped) trimmed; a line without "/", with
// nothing before its first "/" or ending with that "/" is skipped. Output
// order, no sorting or de-duplication.
[[nodiscard]] std::vector<OpenCodeModel> parse_opencode_models(std::string_view output,
                                                               const std::set<std::string>& configured);

struct OpenCodeModelsRun {
  std::string executable;
  bool refresh = false;
  std::set<std::string> configured;
  std::vector<std::pair<std::string, std::string>> key_env;  // set on the child
  std::chrono::milliseconds time_limit{15'000};
};

// The kept list unless `refresh`; otherwise `<opencode> models` (stderr
// dropped, killed at the limit) parsed and kept. Fails with "spawn opencode
// models: <error>", "opencode models io error: <error>", "opencode models
// timed out after 15s" or "opencode models exited with <status>"; a failure
// leaves the kept list as it was. Blocking.
[[nodiscard]] Result<std::vector<OpenCodeModel>, std::string> run_opencode_models(const OpenCodeModelsRun& run);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct RecordTraits<agents::acp::OpenCodeModel> {
  using R = agents::acp::OpenCodeModel;
  static constexpr std::string_view name = "OpenCodeModel";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("provider", &R::provider), field("configured", &R::configured));
};
}  // namespace qz::json
