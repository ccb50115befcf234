#pragma once
// The URL rules of the preview callbacks: the origins whose pages may use
// them, and the http(s) URLs /open hands to the browser, in the normalised
// form a browser's URL parser gives (scheme and host lower-cased, default
// port dropped, spaces and other unsafe bytes percent-encoded).

#include <optional>
#include <string>
#include <string_view>

namespace qz::approval_server {

struct ParsedWebUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-cased
  std::string normalised;
};

// An http or https URL; nothing for anything else, or for text that is no URL.
[[nodiscard]] std::optional<ParsedWebUrl> parse_web_url(std::string_view text);

// An origin header value of a page served from this machine: printable ASCII
// (tab allowed), scheme http or https, host exactly 127.0.0.1 or localhost.
[[nodiscard]] bool is_allowed_preview_origin(std::optional<std::string_view> origin);

}  // namespace qz::approval_server
