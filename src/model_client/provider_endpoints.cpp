/*
 * Resolves the addresses that requests go to, from compiled-in defaults that environment variables
 * can replace. A provider id must be in the table before the override is considered, so the
 * override redirects known providers but does not add new ones. The loopback test then tells
 * callers whether the resulting base may use plain HTTP.
 */
#include "model_client/provider_endpoints.hpp"

#include <array>
#include <cstdlib>
#include <utility>

namespace qz::model_client {

namespace provider_endpoints_detail {

constexpr std::string_view kDefaultCatalogueUrl = "https://models.dev/api.json";

// The length is written out, so a new row means raising it: too many rows fail to compile, and too
// few leave blank pairs that an empty id would match. Hosts carry no trailing slash because
// callers append a path that starts with one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kProviderApiHosts = {{
    {"anthropic", "https://api.anthropic.com"},
    {"cerebras", "https://api.cerebras.ai"},
    {"cloudflare-ai-gateway", "https://api.cloudflare.com"},
    {"cohere", "https://api.cohere.com"},
    {"deepinfra", "https://api.deepinfra.com"},
    {"gitlab", "https://gitlab.com"},
    {"google", "https://generativelanguage.googleapis.com"},
    {"groq", "https://api.groq.com"},
    {"merge-gateway", "https://api.merge.dev"},
    {"mistral", "https://api.mistral.ai"},
    {"openai", "https://api.openai.com"},
    {"openrouter", "https://openrouter.ai"},
    {"perplexity", "https://api.perplexity.ai"},
    {"togetherai", "https://api.together.xyz"},
    {"v0", "https://api.v0.dev"},
    {"venice", "https://api.venice.ai"},
    {"xai", "https://api.x.ai"},
}};

// A variable set to the empty text counts as unset. The value is copied because the environment's
// storage may change later.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace provider_endpoints_detail

std::string model_catalogue_url() {
  using namespace provider_endpoints_detail;
  return non_empty_env("QUILLARBOR_MODEL_CATALOG_URL").value_or(std::string(kDefaultCatalogueUrl));
}

std::optional<std::string> provider_api_base(std::string_view provider_id) {
  using namespace provider_endpoints_detail;
  for (const auto& [id, host] : kProviderApiHosts) {
    if (id != provider_id) continue;
    if (auto base = non_empty_env("QUILLARBOR_PROVIDER_API_BASE")) {
      while (!base->empty() && base->back() == '/') base->pop_back();
      return base;
    }
    return std::string(host);
  }
  return std::nullopt;
}

bool is_loopback_http_base(std::string_view base) {
  constexpr std::string_view kScheme = "http://";
  if (!base.starts_with(kScheme)) return false;
  std::string_view rest = base.substr(kScheme.size());
  for (const std::string_view host : {"127.0.0.1", "[::1]"}) {
    if (rest.starts_with(host) &&
        (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace qz::model_client
