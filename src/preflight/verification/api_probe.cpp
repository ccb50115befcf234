#include "preflight/verification/api_probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/http/async_exchange.hpp"
#include "preflight/verification/value_checks.hpp"

namespace qz::preflight {
namespace {

constexpr std::uint64_t kLongestProbeMs = std::uint64_t{24} * 3600 * 1000;

constexpr int kMaxRedirects = 10;

std::optional<std::string> location_of(const http::ExchangeHead& head) {
  for (const auto& line : head.lines) {
    if (line.size() < 9) continue;
    std::string name = line.substr(0, 9);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (name != "location:") continue;
    std::string value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return std::nullopt;
}

// The next address of a redirect: absolute, or a path on the same origin.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
  if (location.starts_with("http://") || location.starts_with("https://")) return location;
  if (!location.starts_with('/')) return std::nullopt;
  const auto scheme_end = from.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const auto path_start = from.find('/', scheme_end + 3);
  return from.substr(0, path_start) + location;
}

bool accepted_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE" || method == "HEAD";
}

}  // namespace

boost::asio::awaitable<CheckOutcome> run_api_probe(ApiProbeCheck probe, std::optional<std::string> secret) {
  std::string method = probe.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  http::ExchangeRequest request;
  request.url = build_probe_url(probe.url, probe.auth, secret);
  if (!accepted_method(method)) co_return CheckOutcome::error("unsupported HTTP method: " + method);
  request.method = method;
  request.protocols = "http,https";
  const std::chrono::milliseconds limit(std::clamp<std::uint64_t>(probe.timeout_ms, 1, kLongestProbeMs));
  request.connect_limit = limit;
  request.total_limit = limit;
  // A probe that carries the secret in any form answers with the first
  // status: its credential never follows a redirect to another host.
  const bool credentialed = probe.auth.has_value() && secret.has_value();
  if (credentialed) {
    if (*probe.auth == "x_api_key") request.headers.push_back({"x-api-key", *secret});
    if (*probe.auth == "bearer") request.headers.push_back({"Authorization", "Bearer " + *secret});
  }
  for (const auto& [name, value] : probe.extra_headers) request.headers.push_back({name, value});
  for (int hop = 0;; ++hop) {
    const std::string url = request.url;
    http::ExchangeRequest attempt = request;
    auto exchange = co_await http::open_exchange(std::move(attempt));
    if (!exchange.has_value()) {
      if (exchange.error().timed_out) {
        co_return CheckOutcome::error(fmt::format("Request timed out after {} ms", probe.timeout_ms));
      }
      co_return CheckOutcome::error("Network error: " + exchange.error().text);
    }
    const std::uint16_t status = exchange->head().status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const auto location = redirect ? location_of(exchange->head()) : std::nullopt;
    const auto next = location ? redirect_target(url, *location) : std::nullopt;
    if (credentialed || !next || hop >= kMaxRedirects) co_return check_probe_status(status, probe.success_when);
    request.url = *next;
    if (status == 303) request.method = "GET";
  }
}

}  // namespace qz::preflight
