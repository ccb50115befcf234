#pragma once
// The small URL reader of the cloud checks: an absolute URL split into its
// parts, scheme and host lower-cased, a port equal to the scheme's default
// dropped (as a browser's parser does), an empty path read as "/". Nothing
// is percent-decoded or normalised beyond that: the checks compare parts
// exactly, so an odd form is refused rather than reinterpreted.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::remote::cloud {

struct WebUrl {
  std::string scheme;
  std::string user;
  std::optional<std::string> password;
  std::string host;  // brackets kept for IPv6
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // host, then ":" and the port when one is given.
  [[nodiscard]] std::string authority() const { return port ? host + ":" + *port : host; }
  [[nodiscard]] std::string text() const;
};

// Nothing when `text` is not an absolute URL with a host (or holds white space
// or control characters).
[[nodiscard]] std::optional<WebUrl> parse_web_url(std::string_view text);

// form-urlencoded pairs: split on "&" (empty pieces skipped), then on the
// first "=", "+" read as a space and %XX decoded (a "%" without two hex digits
// kept as it is).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query);

// 127.0.0.1, localhost or [::1], with or without a port.
[[nodiscard]] bool is_loopback_authority(std::string_view authority);

}  // namespace qz::remote::cloud
