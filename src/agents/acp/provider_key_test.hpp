#pragma once
// The provider key test: at most one request, as the probe plan says, turned
// into an outcome and one sentence. The key travels only in the request's
// key header (or SAP's basic authentication) and never appears in a result,
// a message or a log line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/acp/key_probe_plan.hpp"
#include "agents/acp/provider_catalogue.hpp"
#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qz::agents::acp {

enum class KeyTestOutcome : std::uint8_t { kAccepted, kRejected, kUnavailable, kInconclusive };

struct KeyTestResult {
  KeyTestOutcome outcome = KeyTestOutcome::kInconclusive;
  std::optional<std::uint16_t> status;
  std::string message;
  friend bool operator==(const KeyTestResult&, const KeyTestResult&) = default;
};

struct ProviderKey {
  std::string key;
  std::optional<std::string> base_url;
};

// The key saved for the configured provider. Fails with "Provider '<id>' is
// not configured.", "This provider is a local endpoint — there is no API key
// to test." or "No API key saved for this provider yet.".
[[nodiscard]] Result<ProviderKey, std::string> resolve_provider_key(const settings::AppSettings& settings,
                                                                    std::string_view provider_id);

// 2xx accepted; 401, 498 and `also_rejected` rejected; 403, 429, 5xx and
// anything else inconclusive, each with its sentence. Carries the status.
[[nodiscard]] KeyTestResult classify_key_probe_status(std::uint16_t status, std::string_view success_message,
                                                      const std::vector<std::uint16_t>& also_rejected);

[[nodiscard]] bool google_reports_invalid_key(const json::Value& body);
[[nodiscard]] bool cloudflare_token_active(const json::Value& body);
[[nodiscard]] bool has_access_token(const json::Value& body);

// Sends one probe (or the SAP token request for `key`) with the time limit
// and reads the answer. Blocking.
[[nodiscard]] KeyTestResult run_key_probe(const KeyProbe& probe, const std::string& key,
                                          std::chrono::milliseconds time_limit);
[[nodiscard]] KeyTestResult run_sap_token_exchange(const std::string& service_key,
                                                   std::chrono::milliseconds time_limit);

// Where the catalogue comes from for a provider the table does not know.
using CatalogueSource = std::function<Result<ProviderCatalogue, std::string>()>;

// The whole test of one configured provider. Fails (no result) only before a
// probe is chosen: the three key failures, and "Could not load models.dev to
// determine the key-test endpoint: <error>". Blocking.
[[nodiscard]] Result<KeyTestResult, std::string> test_provider_key(const settings::AppSettings& settings,
                                                                  std::string_view provider_id,
                                                                  const CatalogueSource& catalogue,
                                                                  std::chrono::milliseconds time_limit);

// The sentence beginning "Automatic key testing is unavailable" that a test of
// this provider would answer without sending anything (the generic one for a
// provider neither the table nor a base URL covers); none when it can be
// tested.
[[nodiscard]] std::optional<std::string> provider_key_test_unavailability(
    const settings::OpenCodeProviderConfig& provider);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct EnumTraits<agents::acp::KeyTestOutcome> {
  using E = agents::acp::KeyTestOutcome;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kAccepted, "accepted"},
                                                            {E::kRejected, "rejected"},
                                                            {E::kUnavailable, "unavailable"},
                                                            {E::kInconclusive, "inconclusive"}});
};
template <>
struct RecordTraits<agents::acp::KeyTestResult> {
  using R = agents::acp::KeyTestResult;
  static constexpr std::string_view name = "KeyTestResult";
  static constexpr auto fields =
      std::make_tuple(field("outcome", &R::outcome), field("status", &R::status), field("message", &R::message));
};
}  // namespace qz::json
