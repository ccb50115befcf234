/*
 * Settles which cloud API origin and web host are used, and builds or checks the web URLs that
 * depend on them. Overrides come from the environment or the caller, fall back to defaults, and
 * become a CloudEndpoints only if both pass their fault checks. The page builders and the browser
 * URL check then share is_on_web_host, so they accept the same scheme, host and credential rules.
 * Apart from reading the environment, results depend only on the arguments.
 */
#include "remote/cloud/cloud_endpoints.hpp"

#include <cstdlib>

#include "core/log/log.hpp"
#include "remote/cloud/cloud_http_texts.hpp"
#include "remote/task_share/crypto/identifiers.hpp"

namespace qz::remote::cloud {
namespace {

// https is accepted for any host, http only when the authority is a loopback one.
bool is_allowed_scheme(const WebUrl& url) {
  return url.scheme == "https" || (url.scheme == "http" && is_loopback_authority(url.authority()));
}

constexpr std::string_view kLogTarget = "quillarbor_lib::remote::cloud::cloud_endpoints";

// Why an API base is refused, or nothing when it is an allowed origin.
std::optional<std::string_view> api_base_fault(const std::string& api_base) {
  const auto base = parse_web_url(api_base);
  if (!base) return "it is not a URL";
  if (!is_allowed_scheme(*base)) return "it must use https (http only for a loopback host)";
  if (!base->user.empty() || base->password) return "it must not name a user or password";
  // A bare origin counts as having the path "/", so that is the one path let through.
  if (base->path != "/" || base->query || base->fragment) {
    return "it must be an origin, without a path, query or fragment";
  }
  return std::nullopt;
}

// Why a web host is refused, or nothing when it is a bare host.
std::optional<std::string_view> web_host_fault(const std::string& web_host) {
  constexpr std::string_view kBareHost =
      "it must be a host with an optional port, without a scheme, path, query or fragment";
  if (web_host.find("://") != std::string::npos) return kBareHost;
  // The scheme is added only so that parse_web_url can split the text; it is not checked here.
  const auto web = parse_web_url("x://" + web_host);
  if (!web) return "it is not a host";
  if (!web->user.empty() || web->password) return "it must not name a user or password";
  if (web->path != "/" || web->query || web->fragment) return kBareHost;
  return std::nullopt;
}

// The interface gets only the generic text; the log says which override was
// wrong. Its value stays out of the log: an API base may carry a password.
Result<CloudEndpoints, std::string> refuse(std::string_view variable, std::string_view why) {
  QZ_LOG_WARN(kLogTarget, "[cloud] {} is refused: {}", variable, why);
  return fail(std::string(kConnectionNotPrepared));
}

// The host check every cloud web URL passes.
bool is_on_web_host(const CloudEndpoints& endpoints, const WebUrl& url) {
  // The authority must match web_host as text. A query is let through here, so callers that want
  // none test for it themselves.
  return is_allowed_scheme(url) && url.authority() == endpoints.web_host && url.user.empty() && !url.password &&
         !url.fragment;
}

// An empty variable counts as unset and leaves the default in place. The view points into the
// process environment, so it must be copied before that changes; cloud_endpoints does so at once.
std::optional<std::string_view> environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

Result<WebUrl, std::string> checked_page(const CloudEndpoints& endpoints, std::string_view path,
                                         std::string_view invalid) {
  // Builds the URL and then tests the parsed result, so a host or path that parsing changes is
  // refused instead of being passed on.
  auto url = parse_web_url(endpoints.web_scheme() + "://" + endpoints.web_host + std::string(path));
  if (!url || !is_on_web_host(endpoints, *url) || url->path != path || url->query) {
    return fail(std::string(invalid));
  }
  return std::move(*url);
}

}  // namespace

// Picks http exactly when the host is loopback, in line with what is_allowed_scheme accepts.
std::string CloudEndpoints::web_scheme() const { return is_loopback_authority(web_host) ? "http" : "https"; }

Result<CloudEndpoints, std::string> cloud_endpoints(std::optional<std::string_view> api_base_override,
                                                    std::optional<std::string_view> web_host_override) {
  CloudEndpoints endpoints{std::string(api_base_override.value_or(kDefaultCloudApiBase)),
                           std::string(web_host_override.value_or(kDefaultCloudWebHost))};
  while (endpoints.api_base.ends_with('/')) endpoints.api_base.pop_back();
  if (const auto why = api_base_fault(endpoints.api_base)) return refuse(kCloudApiBaseEnv, *why);
  if (const auto why = web_host_fault(endpoints.web_host)) return refuse(kCloudWebHostEnv, *why);
  return endpoints;
}

Result<CloudEndpoints, std::string> cloud_endpoints_from_environment() {
  return cloud_endpoints(environment(kCloudApiBaseEnv), environment(kCloudWebHostEnv));
}

Result<WebUrl, std::string> cloud_account_page_url(const CloudEndpoints& endpoints) {
  return checked_page(endpoints, "/", "Quillarbor Cloud account URL is invalid.");
}

Result<WebUrl, std::string> cloud_devices_page_url(const CloudEndpoints& endpoints) {
  return checked_page(endpoints, "/account/devices", "Quillarbor Cloud Devices URL is invalid.");
}

// Text that does not parse gets its own message; a wrong path, query, scheme or host all share the
// second one.
Result<WebUrl, std::string> check_browser_sign_in_url(const CloudEndpoints& endpoints, std::string_view text) {
  auto url = parse_web_url(text);
  if (!url) return fail(std::string("Quillarbor Cloud returned an invalid browser URL."));
  bool path_allowed = false;
  if (url->path == "/desktop-auth") {
    const auto pairs = decode_form_pairs(url->query.value_or(""));
    // Exactly one pair is allowed: "?tx=" with a UUID passes, while a second parameter, another
    // name or a missing query is refused.
    path_allowed = pairs.size() == 1 && pairs[0].first == "tx" && is_uuid_in_any_form(pairs[0].second);
  } else {
    path_allowed = url->path == "/signin" || url->path == "/signup";
  }
  // The path alone is not enough: "/signin" on another host still fails here.
  if (!path_allowed || !is_on_web_host(endpoints, *url)) {
    return fail(std::string("Quillarbor Cloud returned an unexpected browser URL."));
  }
  return std::move(*url);
}

}  // namespace qz::remote::cloud
