/*
 * Turns the stored settings into a usable provider, model and key. choose_changelog_provider first
 * requires a non-blank key and only then lets resolve_changelog_model settle the model.
 */
#include "changelog/provider_choice.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "core/white_space.hpp"

namespace qz::changelog {
namespace provider_choice_detail {

// Order matters in these three lists: the first entry is the fallback for a model that is not
// listed.
constexpr std::array<std::string_view, 6> kAnthropicModels = {"claude-sonnet-4-6", "claude-sonnet-5",
                                                              "claude-haiku-4-5",  "claude-haiku-4-5-20251001",
                                                              "claude-opus-4-8",   "claude-fable-5"};
constexpr std::array<std::string_view, 3> kOpenAiModels = {"gpt-5.4-mini", "gpt-5.4", "gpt-5.5"};
constexpr std::array<std::string_view, 5> kGeminiModels = {
    "gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-3.1-flash-lite", "gemini-3.5-flash", "gemini-3.1-pro-preview"};

std::span<const std::string_view> known_models(std::string_view provider) {
  if (provider == "anthropic") return kAnthropicModels;
  if (provider == "openai") return kOpenAiModels;
  if (provider == "gemini") return kGeminiModels;
  // An empty span marks a provider without a list, which resolve_changelog_model takes as "do not
  // check the model".
  return {};
}

}  // namespace provider_choice_detail

std::string resolve_changelog_model(std::string_view provider, std::string_view model) {
  const auto models = provider_choice_detail::known_models(provider);
  if (models.empty()) return std::string(model);
  // The comparison is exact, so an empty or differently cased name falls through to the default.
  // For "openai", "claude-sonnet-5" gives "gpt-5.4-mini".
  if (std::ranges::find(models, model) != models.end()) return std::string(model);
  return std::string(models.front());
}

std::optional<ChangelogProviderChoice> choose_changelog_provider(const settings::AppSettings& settings) {
  const auto stored = settings.api_keys.find(settings.changelog_provider);
  if (stored == settings.api_keys.end()) return std::nullopt;
  const auto key = trim_white_space(stored->second);
  // A key of blanks counts as no key, so no choice with an empty api_key is returned.
  if (key.empty()) return std::nullopt;
  return ChangelogProviderChoice{settings.changelog_provider,
                                 resolve_changelog_model(settings.changelog_provider, settings.changelog_model),
                                 std::string(key)};
}

}  // namespace qz::changelog
