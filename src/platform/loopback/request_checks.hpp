#pragma once
// The request checks of the core's loopback servers, free of any HTTP library
// so they can be tested on their own: the access token, the Host check, the
// message framing and the request target (path and query, percent-decoded).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::loopback {

// A fresh access token: 32 random bytes from the kernel, as 64 lowercase hex
// digits.
Result<std::string> generate_token();

// Compares in time independent of where the texts differ.
[[nodiscard]] bool tokens_equal(std::string_view given, std::string_view expected);

// The token of an "Authorization: Bearer <token>" header (scheme in any case).
[[nodiscard]] std::optional<std::string_view> bearer_token(std::string_view authorization);

// True for "127.0.0.1:<port>" and "localhost:<port>" (host name in any case).
// Anything else, including a missing port, may come from a page of another
// site that resolved its own name to the loopback address.
[[nodiscard]] bool is_allowed_host(std::string_view host, std::uint16_t port);

// True when the last coding of a Transfer-Encoding value (every field of the
// header joined with ", ") is "chunked" (in any case). Only then does the body
// have a length a server can find; any other request with the header is
// refused (400), or its body bytes would be read as the next request.
[[nodiscard]] bool transfer_coding_ends_in_chunked(std::string_view transfer_encoding);

struct RequestTarget {
  std::string path;                                         // percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded; '+' is a space
  [[nodiscard]] std::optional<std::string_view> query_value(std::string_view key) const;
};

// Splits and decodes an origin-form target ("/ipc/name?x=1"). Null when it is
// not origin-form, holds a malformed percent escape, or decodes to text that
// is not UTF-8.
[[nodiscard]] std::optional<RequestTarget> parse_target(std::string_view text);
// The same into `target`, whose strings keep their memory from one request
// to the next; false where parse_target is null (`target` then holds nothing
// to go by).
[[nodiscard]] bool parse_target_into(std::string_view text, RequestTarget& target);

}  // namespace qz::loopback
