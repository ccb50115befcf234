#pragma once
// Which single request tests a saved OpenCode provider key: a read-only GET
// from the built-in table (hosts from provider_endpoints.hpp), a GET of the
// model list under a configured or catalogue base URL, SAP AI Core's OAuth
// token exchange, or nothing, with the sentence that says why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agents/acp/provider_catalogue.hpp"
#include "core/json/record.hpp"

namespace qz::agents::acp {

enum class ResponseCheck : std::uint8_t { kStatusOnly, kCloudflareTokenStatus, kGoogleInvalidKeyReason, kVeniceAccessFlag };

struct KeyProbe {
  std::string url;
  std::vector<std::uint16_t> rejected_statuses;  // besides 401 and 498
  std::string success_message;
  // The header that carries the key as it is; none: "Authorization: Bearer <key>".
  std::optional<std::string> key_header;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  ResponseCheck response_check = ResponseCheck::kStatusOnly;
};

struct SapOAuthExchange {};

struct KeyProbeUnavailable {
  std::string message;
};

using KeyProbePlan = std::variant<KeyProbe, SapOAuthExchange, KeyProbeUnavailable>;

struct ProbeSupport {
  bool available = true;
  std::optional<std::string> reason;
  friend bool operator==(const ProbeSupport&, const ProbeSupport&) = default;
};

// A non-blank base URL: its model-list probe, whatever the provider.
// Otherwise the built-in row of the id ("gemini" read as "google"); none for
// an id the table does not know.
[[nodiscard]] std::optional<KeyProbePlan> plan_key_probe(std::string_view provider_id,
                                                         const std::optional<std::string>& base_url);

// For an id the table does not know: the model-list probe of the catalogue
// entry's `api` (no "${" in it, exactly one key variable), else unavailable.
[[nodiscard]] KeyProbePlan plan_key_probe_from_catalogue(std::string_view provider_id,
                                                         const CatalogueProvider* entry);

// GET <base without trailing "/">/models ("/models" not doubled), Bearer.
[[nodiscard]] KeyProbe model_list_probe(std::string_view base_url);

// Keys travel only over https, or plain http to this computer (127.0.0.0/8,
// ::1, localhost). A probe over plain http to another host is turned into an
// unavailable plan saying so, before anything is sent. A URL that is neither
// (no scheme, another scheme, no host) is left to the request, which refuses
// to build: no key goes to it either way.
[[nodiscard]] KeyProbePlan refuse_insecure_key_transport(KeyProbePlan plan);
[[nodiscard]] bool key_may_travel_to(std::string_view url);
[[nodiscard]] bool key_would_travel_in_clear(std::string_view url);

// The plan the key test would use, without a base URL (catalogue listing).
[[nodiscard]] ProbeSupport probe_support_for(const CatalogueProvider& provider);

}  // namespace qz::agents::acp

namespace qz::json {
template <>
struct RecordTraits<agents::acp::ProbeSupport> {
  using R = agents::acp::ProbeSupport;
  static constexpr std::string_view name = "ProbeSupport";
  static constexpr auto fields = std::make_tuple(field("available", &R::available), field("reason", &R::reason));
};
}  // namespace qz::json
