#include "preflight/verification/api_probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/http/async_exchange.hpp"
#include "preflight/verification/value_checks.hpp"

// g++ 12 misreports the coroutine frame's sized delete (see the other users).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::preflight {
namespace {

constexpr std::uint64_t kLongestProbeMs = std::uint64_t{24} * 3600 * 1000;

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
  if (probe.auth && secret) {
    if (*probe.auth == "x_api_key") request.headers.push_back({"x-api-key", *secret});
    if (*probe.auth == "bearer") request.headers.push_back({"Authorization", "Bearer " + *secret});
  }
  for (const auto& [name, value] : probe.extra_headers) request.headers.push_back({name, value});
  auto exchange = co_await http::open_exchange(std::move(request));
  if (!exchange.has_value()) {
    if (exchange.error().timed_out) {
      co_return CheckOutcome::error(fmt::format("Request timed out after {} ms", probe.timeout_ms));
    }
    co_return CheckOutcome::error("Network error: " + exchange.error().text);
  }
  co_return check_probe_status(exchange->head().status, probe.success_when);
}

}  // namespace qz::preflight
