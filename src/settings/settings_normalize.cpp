/*
 * Turns loosely written setting values into fixed forms and offers the path tests that saving
 * relies on. Language and provider are trimmed and lower-cased before they are matched against
 * fixed names; a miss yields a default, not an error. For project context, the settled provider
 * picks the list its model is checked against. Only path_comparison_key touches the file system,
 * and no state is kept between calls.
 */
#include "settings/settings_normalize.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>

#include "core/white_space.hpp"

namespace qz::settings {
namespace {

struct ProviderModels {
  std::string_view provider;
  std::span<const std::string_view> models;  // the first is the provider's default
};

// Order matters in these three lists: front() supplies the fallback model, so each must stay
// non-empty and begin with its intended default.
constexpr std::array<std::string_view, 5> kAnthropicModels = {"claude-opus-4-8", "claude-sonnet-5",
                                                              "claude-sonnet-4-6", "claude-haiku-4-5",
                                                              "claude-fable-5"};
constexpr std::array<std::string_view, 3> kOpenAiModels = {"gpt-5.4-mini", "gpt-5.4", "gpt-5.5"};
constexpr std::array<std::string_view, 5> kGeminiModels = {"gemini-2.5-flash-lite", "gemini-2.5-flash",
                                                           "gemini-3.1-flash-lite", "gemini-3.5-flash",
                                                           "gemini-3.1-pro-preview"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes outside A-Z, UTF-8 sequences included, pass unchanged whatever the locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

ProviderModels settle_provider(std::string_view provider) {
  const std::string name = ascii_lower(trim_white_space(provider));
  if (name == "openai") return {"openai", kOpenAiModels};
  if (name == "gemini") return {"gemini", kGeminiModels};
  return {"anthropic", kAnthropicModels};
}

}  // namespace

std::string normalize_language(std::string_view language) {
  std::string code = ascii_lower(trim_white_space(language));
  // Whole codes only: " DE " gives "de", while "en-US" gives "system".
  if (code == "en" || code == "ro" || code == "de") return code;
  return "system";
}

ProjectContextConfig normalize_project_context_settings(ProjectContextConfig config) {
  config.automatic_context_budget_chars = std::clamp<std::uint32_t>(config.automatic_context_budget_chars, 2000, 12000);
  config.combined_context_budget_chars = std::clamp<std::uint32_t>(config.combined_context_budget_chars, 8000, 50000);
  config.tool_context_budget_chars = std::clamp<std::uint32_t>(config.tool_context_budget_chars, 1000, 8000);
  config.ai_daily_token_limit = std::clamp<std::uint32_t>(config.ai_daily_token_limit, 4096, 2000000);
  // The budgets above are bounded even when enrichment is off; provider and model are then
  // returned as written.
  if (!config.ai_enrichment_enabled) return config;
  const ProviderModels provider = settle_provider(config.ai_provider);
  config.ai_provider = std::string(provider.provider);
  const std::string_view model = trim_white_space(config.ai_model);
  // The match is case-sensitive, unlike the provider's: " OpenAI " with "GPT-5.5" settles to
  // "openai" and "gpt-5.4-mini".
  const bool offered = std::find(provider.models.begin(), provider.models.end(), model) != provider.models.end();
  config.ai_model = std::string(offered ? model : provider.models.front());
  return config;
}

std::string path_comparison_key(std::string_view path) {
  const std::filesystem::path written{std::string(path)};
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(written, error);
  // When resolving fails, "." and ".." are folded by text alone, links unseen: "/srv/a/../b/" ends
  // as "/srv/b" once the slash is stripped.
  if (error) resolved = written.lexically_normal();
  std::string key = resolved.string();
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_absolute_with_parent(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // "/", "//", "/." and "/.." all name the root itself.
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    // "/./work" yields "", "." and then "work", which settles it.
    if (!component.empty() && component != "." && component != "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace qz::settings
