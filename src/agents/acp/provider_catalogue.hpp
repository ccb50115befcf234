#pragma once
// The public model catalogue (one JSON document of providers, their key
// variables, endpoints and models): its parse, its fetch, and the process-wide
// copy that the catalogue listing and the provider key test share.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::agents::acp {

struct CatalogueModel {
  std::string id;
  std::string name;  // the id when the document has no text name
  bool reasoning = false;
  // The string `values` of the first `reasoning_options` element of type
  // "effort" with an array `values`; none when that has no strings.
  std::optional<std::vector<std::string>> effort_values;
  friend bool operator==(const CatalogueModel&, const CatalogueModel&) = default;
};

struct CatalogueProvider {
  std::string id;
  std::string name;
  std::vector<std::string> env;  // the key's environment variable names
  std::optional<std::string> api;
  std::vector<CatalogueModel> models;  // by id, byte order
  friend bool operator==(const CatalogueProvider&, const CatalogueProvider&) = default;
};

using ProviderCatalogue = std::vector<CatalogueProvider>;

// Providers (objects with a text `id`) sorted by their Unicode-lower-cased
// name in byte order, ties in document order. Fails with the parser's text,
// or "<catalogue> api.json is not an object".
[[nodiscard]] Result<ProviderCatalogue, std::string> parse_provider_catalogue(std::string_view document);

// One GET of the catalogue document (redirects not followed), parsed.
// Failures: "<catalogue> request failed: <error>", "<catalogue> returned an
// error: HTTP status <n>", the body's read error, or the parse's text.
// Blocking.
[[nodiscard]] Result<ProviderCatalogue, std::string> fetch_provider_catalogue(std::chrono::milliseconds time_limit);

// The copy kept for the process: none until a fetch succeeded.
[[nodiscard]] std::optional<ProviderCatalogue> kept_provider_catalogue();
void keep_provider_catalogue(const ProviderCatalogue& catalogue);

// The kept copy unless `refresh`; otherwise (or when none is kept) a fetch
// that replaces it on success. A failure leaves the kept copy as it was.
// Blocking.
[[nodiscard]] Result<ProviderCatalogue, std::string> load_provider_catalogue(bool refresh);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct RecordTraits<agents::acp::CatalogueModel> {
  using R = agents::acp::CatalogueModel;
  static constexpr std::string_view name = "CatalogueModel";
  static constexpr auto fields = std::make_tuple(field("id", &R::id), field("name", &R::name),
                                                 field("reasoning", &R::reasoning),
                                                 field("effort_values", &R::effort_values));
};
}  // namespace qz::json
