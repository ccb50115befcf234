#pragma once
// Which provider, model and key a changelog request (turn summary, digest,
// goal, recap) goes to: the provider name exactly as stored, the model held
// to the provider's known list where the system knows one, and the stored
// key of that provider, trimmed. Pure.

#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.hpp"

namespace qz::changelog {

struct ChangelogProviderChoice {
  std::string provider;
  std::string model;
  std::string api_key;
  friend bool operator==(const ChangelogProviderChoice&, const ChangelogProviderChoice&) = default;
};

// For "anthropic", "openai" and "gemini" the model when it is on the
// provider's list, else the list's first model; any other provider keeps the
// model as given.
[[nodiscard]] std::string resolve_changelog_model(std::string_view provider, std::string_view model);

// Nothing when the provider has no key, or only blanks, under its exact name.
[[nodiscard]] std::optional<ChangelogProviderChoice> choose_changelog_provider(const settings::AppSettings& settings);

}  // namespace qz::changelog
