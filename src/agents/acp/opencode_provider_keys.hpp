#pragma once
// Which OpenCode providers count as configured, and under which environment
// variable a saved provider key reaches an OpenCode child. Pure functions of
// the settings; the keys themselves are only copied into the pairs.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/app_settings.hpp"

namespace qz::agents::acp {

// `envVar` when present and not empty; none without `apiKeyId`; the four
// well-known ids ("openai", "gemini", "anthropic", "openrouter") give their
// usual names; any other id (a leading "opencode." dropped) gives
// QUILLARBOR_{ID}_KEY, ASCII letters upper-cased, digits kept, everything
// else "_".
[[nodiscard]] std::optional<std::string> provider_key_env_name(const settings::OpenCodeProviderConfig& provider);

// (variable, saved key) of every enabled provider with a variable name, an
// `apiKeyId` and a saved entry under it, in provider order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> provider_key_env(
    const std::vector<settings::OpenCodeProviderConfig>& providers, const settings::TextMap& api_keys);

// "opencode", plus every enabled provider that has a saved entry (even an
// empty one) under its `apiKeyId` or whose kind is "openai-compatible-local".
[[nodiscard]] std::set<std::string> configured_provider_ids(const settings::AppSettings& settings);

}  // namespace qz::agents::acp
