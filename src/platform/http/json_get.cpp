/*
 * Fetches JSON over http_get_exchange and reduces its failures to a few fixed texts. get_json
 * first refuses URLs and tokens that must not reach libcurl, then sends a GET without following
 * redirects. libcurl's own failure text is dropped, and the stage alone picks the message.
 */
#include "platform/http/json_get.hpp"

#include <limits>
#include <string_view>

#include <fmt/core.h>

#include "platform/http/http_get.hpp"

namespace qz::http {
namespace json_get_detail {

bool has_ascii_prefix_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// curl guesses a scheme for a bare host name; an absolute http(s) URL with a
// host is required before anything is sent.
bool is_absolute_http_url(std::string_view url) {
  std::string_view rest;
  if (has_ascii_prefix_ignoring_case(url, "http://")) {
    rest = url.substr(7);
  } else if (has_ascii_prefix_ignoring_case(url, "https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == ':' || rest.front() == '?' || rest.front() == '#') {
    return false;
  }
  for (const char c : url) {
    // Refuses spaces, control characters and DEL. The cast matters where char is signed: a UTF-8
    // byte such as 0xC3 would be negative and fall under 0x20, while as 195 it passes.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace json_get_detail

Result<JsonGetResponse, std::string> CurlJsonGetTransport::get_json(const std::string& url,
                                                                    const std::optional<std::string>& token,
                                                                    std::chrono::milliseconds timeout) const {
  if (!json_get_detail::is_absolute_http_url(url)) return fail(std::string("builder error"));
  if (token && token->find_first_of("\r\n") != std::string::npos) return fail(std::string("builder error"));
  HttpGetRequest request;
  request.url = url;
  request.time_limit = timeout;
  // The largest size_t switches the body limit off, since no sum of sizes can exceed it.
  request.max_body_bytes = std::numeric_limits<std::size_t>::max();
  request.follow_redirects = false;
  request.headers = {"accept: application/json"};
  // Put in front, so Authorization is sent before accept. An empty token still adds the header;
  // only an absent one leaves it out.
  if (token) request.headers.insert(request.headers.begin(), "Authorization: Bearer " + *token);
  auto response = http_get_exchange(request);
  if (!response) {
    // Each stage returns, so the line after this block is reached only with a response. A new
    // stage needs a case here.
    switch (response.error().stage) {
      case HttpGetFailure::Stage::kBuild:
        return fail(fmt::format("builder error for url ({})", url));
      case HttpGetFailure::Stage::kSend:
        return fail(fmt::format("error sending request for url ({})", url));
      case HttpGetFailure::Stage::kBody:
        return fail(std::string("error decoding response body"));
    }
  }
  return JsonGetResponse{std::move(response->body), static_cast<std::uint16_t>(response->status)};
}

}  // namespace qz::http
