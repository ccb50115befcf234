#pragma once
// Where the court portal's search service is reached: the cabinet's portal
// address checked and turned into the endpoint, namespace and SOAP action
// the search request names.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::practice {

struct PortalEndpoint {
  std::string url;
  std::string xml_namespace;  // scheme, "://", host, "/"
  std::string soap_action;    // the namespace followed by the operation's name
};

// The host of the portal's public query service (the default endpoint is
// "http://<host>/query.asmx").
[[nodiscard]] std::string_view default_portal_host();

// No address, or only blanks, gives the default endpoint.
[[nodiscard]] Result<PortalEndpoint, std::string> validate_portal_url(const std::optional<std::string>& url);

// The check alone, for the command that stores an address; `trimmed_url` is not empty.
[[nodiscard]] Result<void, std::string> check_portal_url(std::string_view trimmed_url);

}  // namespace qz::practice
