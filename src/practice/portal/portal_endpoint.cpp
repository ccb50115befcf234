#include "practice/portal/portal_endpoint.hpp"

#include <algorithm>

#include "core/white_space.hpp"

namespace qz::practice {

std::string_view default_portal_host() { return "portalquery.just.ro"; }

Result<PortalEndpoint, std::string> validate_portal_url(const std::optional<std::string>& url) {
  std::string trimmed = url ? std::string(trim_white_space(*url)) : std::string();
  if (trimmed.empty()) trimmed = "http://" + std::string(default_portal_host()) + "/query.asmx";
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    return fail(std::string("Portal URL must start with http:// or https://"));
  }
  const std::size_t host_start = trimmed.find("://") + 3;
  const std::string host = trimmed.substr(host_start, trimmed.find('/', host_start) - host_start);
  if (host.empty()) return fail(std::string("Portal URL is missing a host."));
  // The host goes into the request's XML and its SOAPAction header as it
  // stands: only the characters of a host name, an IP literal and a port.
  const bool plain_host = std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '[' || c == ']' || c == '_' || c == '~';
  });
  if (!plain_host) return fail(std::string("Portal URL has an invalid host."));
  // The public service names its operations under its plain-HTTP address
  // whatever scheme reaches it.
  const std::string scheme = host == default_portal_host() || !trimmed.starts_with("https://") ? "http" : "https";
  std::string xml_namespace = scheme + "://" + host + "/";
  std::string soap_action = xml_namespace + "CautareDosare";
  return PortalEndpoint{.url = std::move(trimmed), .xml_namespace = std::move(xml_namespace),
                        .soap_action = std::move(soap_action)};
}

Result<void, std::string> check_portal_url(std::string_view trimmed_url) {
  QZ_TRY_VOID(validate_portal_url(std::string(trimmed_url)));
  return {};
}

}  // namespace qz::practice
