#pragma once
// Where the cloud lives: the API base (an origin, no trailing slash) and the
// web host of its pages. Built-in defaults, overridden only by the process
// environment (QUILLARBOR_CLOUD_API_BASE, QUILLARBOR_CLOUD_WEB_HOST), never by
// a setting the interface can write: a settings change could otherwise send
// the refresh token elsewhere. Both must use https; http is allowed only for
// a loopback host (a local stand-in of the cloud).
//
// The page and sign-in URL checks accept only the web host, exactly as
// configured (a host, with a port only when the configuration names one), no
// user, password or fragment; scheme https, or http for a loopback host.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/cloud/web_url.hpp"

namespace qz::remote::cloud {

inline constexpr std::string_view kCloudApiBaseEnv = "QUILLARBOR_CLOUD_API_BASE";
inline constexpr std::string_view kCloudWebHostEnv = "QUILLARBOR_CLOUD_WEB_HOST";
inline constexpr std::string_view kDefaultCloudApiBase = "https://api.cloud.quillarbor.dev";
inline constexpr std::string_view kDefaultCloudWebHost = "cloud.quillarbor.dev";

struct CloudEndpoints {
  std::string api_base;
  std::string web_host;

  // The API base followed by `path` unchanged.
  [[nodiscard]] std::string api_url(std::string_view path) const { return api_base + std::string(path); }
  // "https", or "http" for a loopback web host.
  [[nodiscard]] std::string web_scheme() const;
};

// "Could not prepare the Quillarbor Cloud connection." when the API base is not
// an allowed origin.
[[nodiscard]] Result<CloudEndpoints, std::string> cloud_endpoints(std::optional<std::string_view> api_base_override,
                                                                  std::optional<std::string_view> web_host_override);
// The same from the process environment.
[[nodiscard]] Result<CloudEndpoints, std::string> cloud_endpoints_from_environment();

// The account page: the web site's root. "Quillarbor Cloud account URL is invalid."
[[nodiscard]] Result<WebUrl, std::string> cloud_account_page_url(const CloudEndpoints& endpoints);
// The devices page, /account/devices. "Quillarbor Cloud Devices URL is invalid."
[[nodiscard]] Result<WebUrl, std::string> cloud_devices_page_url(const CloudEndpoints& endpoints);
// A start reply's browser URL: /desktop-auth with exactly one query pair "tx"
// holding a UUID, or /signin or /signup with any query.
// "Quillarbor Cloud returned an invalid browser URL." when it does not parse,
// "Quillarbor Cloud returned an unexpected browser URL." when it is not one of those.
[[nodiscard]] Result<WebUrl, std::string> check_browser_sign_in_url(const CloudEndpoints& endpoints,
                                                                    std::string_view text);

}  // namespace qz::remote::cloud
