/*
 * Tries a key by sending one authenticated GET and turning what comes back into an ok flag with an
 * optional detail. The provider name selects a path and auth headers, the endpoint table supplies
 * the base address, and the status alone decides acceptance. An error body is read only to word
 * the detail, and failures of a known provider leave through one helper that also logs them.
 */
#include "model_client/api_key_test.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "model_client/provider_endpoints.hpp"
#include "model_client/provider_error_text.hpp"
#include "model_client/provider_request.hpp"
#include "platform/http/async_exchange.hpp"
#include "platform/http/header_checks.hpp"

namespace qz::model_client {

namespace {

// An error body larger than this is cut at a character start: only its
// first few hundred bytes reach the detail anyway.
constexpr std::size_t kErrorBodyBytes = std::size_t{8} << 20;

// The two views point at string literals, so they outlive the target; the headers own their copies
// of the key.
struct KeyTestTarget {
  std::string_view endpoint_id;
  std::string_view path;
  std::vector<http::HeaderField> headers;
};

// Maps the caller's provider name to an id in the endpoint table. The two can differ: "gemini" is
// looked up there as "google".
std::optional<KeyTestTarget> key_test_target(const std::string& provider, const std::string& api_key) {
  if (provider == "openrouter")
    return KeyTestTarget{"openrouter", "/api/v1/key", {{"Authorization", "Bearer " + api_key}}};
  if (provider == "anthropic") {
    return KeyTestTarget{"anthropic", "/v1/models", {{"x-api-key", api_key}, {"anthropic-version", "2023-06-01"}}};
  }
  if (provider == "openai") return KeyTestTarget{"openai", "/v1/models", {{"Authorization", "Bearer " + api_key}}};
  if (provider == "gemini") return KeyTestTarget{"google", "/v1beta/models", {{"x-goog-api-key", api_key}}};
  return std::nullopt;
}

ApiKeyTestResult refused(const std::string& provider, std::string detail) {
  QZ_LOG_WARN(kSummarizerLogTarget, "API key test failed for {}: {}", provider, detail);
  return ApiKeyTestResult{false, std::move(detail)};
}

}  // namespace

boost::asio::awaitable<ApiKeyTestResult> test_provider_api_key(std::string provider, std::string api_key,
                                                               ApiKeyTestLimits limits) {
  auto target = key_test_target(provider, api_key);
  if (!target) co_return ApiKeyTestResult{false, fmt::format("Unknown provider: {}", provider)};
  // The key becomes a header value, where a line break would end the field and let the rest be
  // read as further header text, so it is refused before a request is opened.
  if (http::has_line_break_or_nul(api_key)) {
    co_return refused(provider,
                      fmt::format("{} request failed: the API key contains a line break or NUL character", provider));
  }
  const std::string base = provider_api_base(target->endpoint_id).value_or(std::string());
  http::ExchangeRequest request;
  request.url = base + std::string(target->path);
  request.protocols = is_loopback_http_base(base) ? "http" : "https";
  request.headers = std::move(target->headers);
  request.connect_limit = limits.connect_limit;
  request.total_limit = limits.total_limit;
  auto exchange = co_await http::open_exchange(std::move(request));
  if (!exchange) co_return refused(provider, fmt::format("{} request failed: {}", provider, exchange.error().text));
  const std::uint16_t status = exchange->head().status;
  // The body of an accepted key is dropped unread with the exchange.
  if (status >= 200 && status <= 299) co_return ApiKeyTestResult{true, std::nullopt};
  // The extra byte separates a body at the limit from a longer one: cut_at_character returns
  // 8,388,608 bytes untouched and looks for a character start only when there are more.
  auto body = co_await exchange->read_body(kErrorBodyBytes + 1);
  // A body that can't be read counts as empty, so the refusal is still reported with its status.
  const std::string text = body ? to_valid_utf8(cut_at_character(body->bytes, kErrorBodyBytes)) : std::string();
  co_return refused(provider, provider_error_text(provider, status, text));
}

}  // namespace qz::model_client
