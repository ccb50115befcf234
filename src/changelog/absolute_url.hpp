#pragma once
// An address as the URL Standard's basic parser reads it without a base:
// only absolute URLs parse. Just enough of the parse for the release
// content's media checks: the scheme, whether there is a host, and whether
// the parse fails (a bad port, a host with a forbidden code point, a
// malformed IPv4 or IPv6 address). Domain names beyond ASCII are taken as
// they are, without the IDNA mapping.

#include <optional>
#include <string>
#include <string_view>

namespace qz::changelog {

struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_host = false;
};

// None when the value does not parse as an absolute URL.
[[nodiscard]] std::optional<ParsedUrl> parse_absolute_url(std::string_view value);

}  // namespace qz::changelog
