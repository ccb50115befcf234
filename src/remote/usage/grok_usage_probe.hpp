#pragma once
// Asking Grok Build, started as an Agent Client Protocol agent, for the
// account's billing state: initialize, then its vendor billing request.

#include <optional>

#include "core/json/value.hpp"
#include "remote/usage/probe_channel.hpp"
#include "remote/usage/usage_payloads.hpp"

namespace qz::remote {

[[nodiscard]] json::Value grok_initialize_request();
[[nodiscard]] json::Value grok_billing_request();

// The billing state, or nothing when the reply's result is absent or null.
ProbeResult<std::optional<GrokBillingResponse>> probe_grok_usage(ProbeChannel& channel);

}  // namespace qz::remote
