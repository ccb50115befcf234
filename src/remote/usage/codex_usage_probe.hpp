#pragma once
// Asking the Codex app-server for the account's rate limits: initialize,
// the initialized notification and one account/rateLimits/read request.

#include <optional>
#include <string>
#include <vector>

#include "remote/usage/probe_channel.hpp"
#include "remote/usage/usage_payloads.hpp"

namespace qz::remote {

[[nodiscard]] std::vector<std::string> codex_usage_probe_args();  // "app-server"

// The rate limits, or nothing when the reply's result is absent or null.
ProbeResult<std::optional<CodexRateLimitsResponse>> probe_codex_usage(ProbeChannel& channel);

}  // namespace qz::remote
