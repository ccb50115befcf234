#include "remote/usage/usage_payloads.hpp"

#include "core/json/codec.hpp"

namespace qz::remote {
namespace {

// The usage failure texts name an unexpected null "unit value" (a null read
// from a parsed value is the unit), where the shared decoder writes "null".
std::string payload_failure(std::string message) {
  constexpr std::string_view kNullFound = "invalid type: null,";
  if (message.starts_with(kNullFound)) message.replace(0, kNullFound.size(), "invalid type: unit value,");
  return message;
}

template <class T>
Result<T, std::string> read_payload(const json::Value& value) {
  auto read = json::decode<T>(value);
  if (!read.has_value()) return fail(payload_failure(read.error().message()));
  return std::move(*read);
}

}  // namespace

Result<GetUsageRateLimits, std::string> read_get_usage_rate_limits(const json::Value& value) {
  return read_payload<GetUsageRateLimits>(value);
}

Result<CodexRateLimitsResponse, std::string> read_codex_rate_limits(const json::Value& value) {
  return read_payload<CodexRateLimitsResponse>(value);
}

Result<GrokBillingResponse, std::string> read_grok_billing(const json::Value& value) {
  return read_payload<GrokBillingResponse>(value);
}

}  // namespace qz::remote
