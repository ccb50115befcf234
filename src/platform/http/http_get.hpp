#pragma once
// Outbound HTTP for the few places that ask a remote service something (a
// package registry's latest version, a model catalogue, a provider key test):
// one GET, or one form POST. Blocking: call it from the blocking pool. TLS is
// verified against the system's roots (libcurl's default). A header that
// holds a CR or LF is refused before anything is sent.
//
// libcurl and the two dozen libraries it pulls in (TLS, Kerberos, LDAP, ...)
// are loaded on the first request rather than when the process starts: most
// launches never make one, and mapping them would add several milliseconds to
// every start. When the library cannot be loaded the request fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::http {

struct BasicCredentials {
  std::string user;
  std::string password;
};

struct HttpGetRequest {
  std::string url;
  std::chrono::milliseconds time_limit{10'000};
  // Comma-separated schemes the first request may use, and those a redirect may lead to.
  std::string protocols = "http,https";
  std::string redirect_protocols = "https";
  // The request fails when the body grows past this many bytes.
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // Extra request headers, "Name: value", sent in this order.
  std::vector<std::string> headers{};
  bool follow_redirects = true;
  // When set, a POST of this body as application/x-www-form-urlencoded.
  std::optional<std::string> form_body{};
  // HTTP Basic authentication, encoded by libcurl (never part of the URL).
  std::optional<BasicCredentials> basic_auth{};
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Where a failed exchange stopped: the request could not be built (library,
// handle, a URL or scheme curl refuses), no response arrived (connect, TLS,
// send, time-out before the status line), or the body could not be read.
struct HttpGetFailure {
  enum class Stage : std::uint8_t { kBuild, kSend, kBody };
  Stage stage = Stage::kSend;
  std::string text;  // libcurl's own text
  bool timed_out = false;  // the total time limit struck
};

Result<HttpResponse, HttpGetFailure> http_get_exchange(const HttpGetRequest& request);

// Loads libcurl as the first request would, without sending anything; fails
// with the reason when it cannot be loaded or set up.
Result<void, std::string> http_client_ready();

// Performs the request. A transport failure (or a body past the limit) fails
// with libcurl's own text; any HTTP status is a response.
Result<HttpResponse, std::string> http_get(const HttpGetRequest& request);

}  // namespace qz::http
