/*
 * Maps saved provider settings to what an OpenCode child needs: environment pairs carrying the
 * keys, and the set of provider ids treated as configured. Naming a variable is separate from
 * pairing it with a key, so a provider can have a name and still yield no pair. Both results skip
 * disabled providers.
 */
#include "agents/acp/opencode_provider_keys.hpp"

#include <string_view>

namespace qz::agents::acp {

std::optional<std::string> provider_key_env_name(const settings::OpenCodeProviderConfig& provider) {
  // An explicit name wins over the well-known ones and needs no key id, though provider_key_env
  // still asks for one.
  if (provider.env_var && !provider.env_var->empty()) return *provider.env_var;
  if (!provider.api_key_id) return std::nullopt;
  const std::string& id = *provider.api_key_id;
  if (id == "openai") return "OPENAI_API_KEY";
  if (id == "gemini") return "GEMINI_API_KEY";
  if (id == "anthropic") return "ANTHROPIC_API_KEY";
  if (id == "openrouter") return "OPENROUTER_API_KEY";
  std::string_view rest = id;
  // "opencode.my-key2" loses its prefix and becomes "QUILLARBOR_MY_KEY2_KEY".
  if (rest.starts_with("opencode.")) rest.remove_prefix(std::string_view("opencode.").size());
  std::string name = "QUILLARBOR_";
  for (const char c : rest) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      // UTF-8 continuation bytes have the form 10xxxxxx and match no branch, so "é" (C3 A9) adds
      // one "_" for its first byte and nothing for its second.
      name.push_back(c);
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      name.push_back('_');  // one "_" per character, not per byte
    }
  }
  name += "_KEY";
  return name;
}

std::vector<std::pair<std::string, std::string>> provider_key_env(
    const std::vector<settings::OpenCodeProviderConfig>& providers, const settings::TextMap& api_keys) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& provider : providers) {
    // The key id must be checked here because it is dereferenced for the lookup below.
    if (!provider.enabled || !provider.api_key_id) continue;
    auto name = provider_key_env_name(provider);
    if (!name) continue;
    const auto saved = api_keys.find(*provider.api_key_id);
    if (saved == api_keys.end()) continue;
    pairs.emplace_back(std::move(*name), saved->second);
  }
  return pairs;
}

std::set<std::string> configured_provider_ids(const settings::AppSettings& settings) {
  std::set<std::string> ids{"opencode"};
  for (const auto& provider : settings.opencode.providers) {
    if (!provider.enabled) continue;
    const bool key_saved = provider.api_key_id && settings.api_keys.contains(*provider.api_key_id);
    // A local provider counts without a saved key.
    if (key_saved || provider.kind == "openai-compatible-local") ids.insert(provider.id);
  }
  return ids;
}

}  // namespace qz::agents::acp
