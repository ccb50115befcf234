#pragma once
// The built-in values of the settings that are more than a literal: quick
// commands, the model price table, the changelog prompt and the
// documentation prompts. Each call builds a fresh value.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_records.hpp"

namespace qz::settings {

// Build, Test, Lint, Dev (pnpm).
[[nodiscard]] std::vector<QuickCommand> default_quick_commands();

// Thirteen models with their prices per million tokens.
[[nodiscard]] std::map<std::string, ModelPricing> default_model_pricing();

// The instruction text of a changelog summary request.
[[nodiscard]] std::string_view default_changelog_prompt();

// One prompt per documentation category: "deployment", "operations",
// "configuration", "coding", "end-user".
[[nodiscard]] std::map<std::string, std::string> default_documentation_prompts();

// The prompts of older versions, per category; a stored prompt equal to one
// of them byte for byte was never edited and is replaced by the current one.
[[nodiscard]] std::map<std::string_view, std::string_view> legacy_documentation_prompts();

}  // namespace qz::settings
