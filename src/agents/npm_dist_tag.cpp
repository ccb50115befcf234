/*
 * Asks the registry about one package tag and sorts the answer: a 404 means missing, while a
 * failed request, another non-2xx status or a body without a string version stays unknown.
 */
#include "agents/npm_dist_tag.hpp"

#include "core/json/parse.hpp"
#include "platform/http/http_get.hpp"

namespace qz::agents {

NpmDistTag lookup_npm_dist_tag(const CliEnvironment& env, std::string_view package, std::string_view tag) {
  // Trailing slashes go first, so a base ending in "//" still gets a single slash before the
  // package.
  std::string url = env.registry_url;
  while (url.ends_with('/')) url.pop_back();
  url.append("/").append(package).append("/").append(tag);
  // A registry answer for one version is small; anything huge is not it.
  auto response = http::http_get({.url = std::move(url),
                                  .time_limit = env.registry_time_limit,
                                  .max_body_bytes = std::size_t{1} << 20});
  if (!response.has_value()) return {};
  // Tested before the range check below, which would turn a 404 into unknown.
  if (response->status == 404) return {NpmDistTag::Kind::kMissing, {}};
  if (response->status < 200 || response->status > 299) return {};
  auto document = json::parse(response->body);
  if (!document.has_value() || !document->is_object()) return {};
  const json::Value* version = document->find("version");
  if (version == nullptr || !version->is_string()) return {};
  return {NpmDistTag::Kind::kFound, *version->as_string()};
}

}  // namespace qz::agents
