#pragma once
// The models the installed OpenCode CLI offers (`opencode models`), each
// marked with whether its provider is configured, and the process-wide copy
// of the last list read.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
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

// The texts of the configuration OpenCode reads wherever it runs, in its
// order: `opencode.json`, `opencode.jsonc` and `config.json` of the user's
// OpenCode folder ($XDG_CONFIG_HOME/opencode, else ~/.config/opencode), the
// file $OPENCODE_CONFIG names, and $OPENCODE_CONFIG_CONTENT. Missing or
// unreadable ones are left out. Blocking.
[[nodiscard]] std::vector<std::string> read_opencode_user_configs();

// The "<provider>/<model>" of every model a configuration text names under
// `provider.<id>.models`, in document order, leaving out the providers its
// `disabled_providers` lists. A text that is not a JSON object (comments and
// trailing commas are allowed) names none. Pure.
[[nodiscard]] std::vector<std::string> models_named_in_opencode_config(std::string_view text);

struct OpenCodeModelsRun {
  std::string executable;
  bool refresh = false;
  std::set<std::string> configured;
  std::vector<std::pair<std::string, std::string>> key_env;  // set on the child
  std::chrono::milliseconds time_limit{15'000};
  // OpenCode's own configuration (read_opencode_user_configs): the models it
  // names are listed too, their providers configured.
  std::vector<std::string> config_texts = {};
};

// The kept list unless `refresh`; otherwise `<opencode> models` (stderr
// dropped, killed at the limit) parsed, followed by the models the
// configuration texts name that it did not print, and kept. A provider the
// user defined in OpenCode's configuration counts as configured: the CLI
// may print none of its models although sessions use them. Fails with "spawn opencode
// models: <error>", "opencode models io error: <error>", "opencode models
// timed out after 15s" or "opencode models exited with <status>"; a failure
// leaves the kept list as it was. Blocking.
[[nodiscard]] Result<std::vector<OpenCodeModel>, std::string> run_opencode_models(const OpenCodeModelsRun& run);

// The list the last successful run kept; none before the first.
[[nodiscard]] std::optional<std::vector<OpenCodeModel>> kept_opencode_models();

// The models as a session's capabilities name them: one object per model, in
// order, with `value` and `displayName` its id and `description` "".
[[nodiscard]] json::Value cached_models_to_json(const std::vector<OpenCodeModel>& models);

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
