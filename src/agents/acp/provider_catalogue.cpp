/*
 * Downloads the model catalogue, turns its JSON into sorted providers and models, and keeps one
 * copy for the process behind a lock. A load answers from the kept copy when it may; otherwise it
 * fetches, parses and then stores the result. Parsing is lenient below the root: a provider or
 * model without a text id is dropped, and an optional member of the wrong type counts as missing.
 * Only text that does not parse or a root that is not an object fails the whole document.
 */
#include "agents/acp/provider_catalogue.hpp"

#include <algorithm>
#include <fmt/core.h>

#include "model_client/provider_endpoints.hpp"
#include "core/json/parse.hpp"
#include "core/sync/guarded.hpp"
#include "core/unicode_case.hpp"
#include "platform/http/http_get.hpp"

namespace qz::agents::acp {

namespace provider_catalogue_detail {

// Null both for a missing member and for one that is not a string, so callers treat a wrong type
// as absence.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// The first "effort" element with an array of values decides, and later ones are not consulted.
// Values ["low", 3, "high"] give low and high; [3] gives none, even if a later effort element
// holds strings.
std::optional<std::vector<std::string>> read_effort_values(const json::Value& model) {
  const json::Value* options = model.find("reasoning_options");
  if (options == nullptr || !options->is_array()) return std::nullopt;
  for (const json::Value& option : *options->as_array()) {
    const std::string* type = text_member(option, "type");
    const json::Value* values = option.find("values");
    if (type == nullptr || *type != "effort" || values == nullptr || !values->is_array()) continue;
    std::vector<std::string> efforts;
    for (const json::Value& value : *values->as_array()) {
      if (const std::string* text = value.as_string()) efforts.push_back(*text);
    }
    if (efforts.empty()) return std::nullopt;
    return efforts;
  }
  return std::nullopt;
}

std::vector<CatalogueModel> read_models(const json::Value& provider) {
  std::vector<CatalogueModel> models;
  const json::Value* listed = provider.find("models");
  if (listed == nullptr || !listed->is_object()) return models;
  // The member's key is not used: the id inside the model is what identifies it.
  for (const auto& [key, model] : *listed->as_object()) {
    const std::string* id = text_member(model, "id");
    if (id == nullptr) continue;
    const std::string* name = text_member(model, "name");
    const json::Value* reasoning = model.find("reasoning");
    models.push_back(CatalogueModel{*id, name != nullptr ? *name : *id,
                                    reasoning != nullptr && reasoning->as_bool().value_or(false),
                                    read_effort_values(model)});
  }
  // Stable, so models that share an id stay in document order.
  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return models;
}

CatalogueProvider read_provider(const json::Value& provider, const std::string& id) {
  CatalogueProvider entry;
  entry.id = id;
  const std::string* name = text_member(provider, "name");
  entry.name = name != nullptr ? *name : id;
  if (const json::Value* env = provider.find("env"); env != nullptr && env->is_array()) {
    for (const json::Value& variable : *env->as_array()) {
      if (const std::string* text = variable.as_string()) entry.env.push_back(*text);
    }
  }
  if (const std::string* api = text_member(provider, "api")) entry.api = *api;
  entry.models = read_models(provider);
  return entry;
}

// A function-local static is built on first use, and C++ makes that initialisation thread-safe;
// later access is serialised by the guard.
sync::Guarded<std::optional<ProviderCatalogue>>& kept_catalogue() {
  static sync::Guarded<std::optional<ProviderCatalogue>> kept;
  return kept;
}

}  // namespace provider_catalogue_detail

Result<ProviderCatalogue, std::string> parse_provider_catalogue(std::string_view document) {
  using namespace provider_catalogue_detail;
  auto parsed = json::parse(document);
  if (!parsed) return fail(parsed.error().display());
  if (!parsed->is_object()) return fail(fmt::format("{} api.json is not an object", model_client::kModelCatalogueName));
  ProviderCatalogue providers;
  for (const auto& [key, provider] : *parsed->as_object()) {
    const std::string* id = text_member(provider, "id");
    if (id == nullptr) continue;
    providers.push_back(read_provider(provider, *id));
  }
  std::vector<std::pair<std::string, CatalogueProvider>> keyed;
  keyed.reserve(providers.size());
  // The lowered name is a finished temporary before emplace_back moves the provider into the pair,
  // so reading the name and moving its owner in one call is sound. Keeping the key beside the
  // provider lowers each name once instead of at every comparison.
  for (auto& provider : providers) keyed.emplace_back(to_unicode_lower(provider.name), std::move(provider));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  providers.clear();
  for (auto& [lowered, provider] : keyed) providers.push_back(std::move(provider));
  return providers;
}

Result<ProviderCatalogue, std::string> fetch_provider_catalogue(std::chrono::milliseconds time_limit) {
  http::HttpGetRequest request;
  request.url = model_client::model_catalogue_url();
  request.time_limit = time_limit;
  request.follow_redirects = false;
  // Caps the body at 64 MiB (64 << 20 = 67,108,864 bytes).
  request.max_body_bytes = std::size_t{64} << 20;
  request.headers = {"Accept: application/json"};
  auto response = http::http_get_exchange(request);
  if (!response) {
    if (response.error().stage == http::HttpGetFailure::Stage::kBody) return fail(response.error().text);
    return fail(fmt::format("{} request failed: {}", model_client::kModelCatalogueName, response.error().text));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(
        fmt::format("{} returned an error: HTTP status {}", model_client::kModelCatalogueName, response->status));
  }
  return parse_provider_catalogue(response->body);
}

std::optional<ProviderCatalogue> kept_provider_catalogue() {
  // The temporary lock lasts until the return value has been copied, so the caller gets its own
  // catalogue and holds no lock afterwards.
  return *provider_catalogue_detail::kept_catalogue().lock();
}

void keep_provider_catalogue(const ProviderCatalogue& catalogue) {
  *provider_catalogue_detail::kept_catalogue().lock() = catalogue;
}

// The lock is not held across the fetch. Two callers that both find no copy will both download,
// and the one that stores last wins.
Result<ProviderCatalogue, std::string> load_provider_catalogue(bool refresh) {
  if (!refresh) {
    if (auto kept = kept_provider_catalogue()) return std::move(*kept);
  }
  auto fetched = fetch_provider_catalogue(std::chrono::seconds(15));
  if (fetched) keep_provider_catalogue(*fetched);
  return fetched;
}

}  // namespace qz::agents::acp
