#pragma once
// The provider key test: one authenticated, read-only GET of the provider's
// list endpoint (OpenRouter: its key endpoint); a 2xx answer accepts the key
// and its body is never read. Every outcome is a result, never an error:
//   a name other than "openrouter", "anthropic", "openai", "gemini"
//       (compared exactly)         -> "Unknown provider: {name}", nothing sent, no log;
//   no answer (also a time-out, or a key holding CR, LF or NUL)
//                                  -> "{name} request failed: {reason}";
//   a status outside 200..299      -> provider_error_text with the name as label.
// The last two log the warning "API key test failed for {name}: {detail}".
// Connects within 10 s and ends within 30 s unless the caller says
// otherwise. Awaited on the caller's executor; the key is never logged or
// quoted.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::model_client {

struct ApiKeyTestResult {
  bool ok = false;
  std::optional<std::string> detail;
  friend bool operator==(const ApiKeyTestResult&, const ApiKeyTestResult&) = default;
};

struct ApiKeyTestLimits {
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds total_limit{30'000};
};

boost::asio::awaitable<ApiKeyTestResult> test_provider_api_key(std::string provider, std::string api_key,
                                                               ApiKeyTestLimits limits = {});

}  // namespace qz::model_client

namespace qz::json {
// {"ok": bool, "detail": text}, "detail" left out when absent.
template <>
struct RecordTraits<model_client::ApiKeyTestResult> {
  using R = model_client::ApiKeyTestResult;
  static constexpr std::string_view name = "ApiKeyTestResult";
  static constexpr auto fields = std::make_tuple(field("ok", &R::ok), field("detail", &R::detail).skip_if_none());
};
}  // namespace qz::json
