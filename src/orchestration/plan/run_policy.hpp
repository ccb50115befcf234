#pragma once
// The run policy: the authored `policy` of a definition snapshot resolved
// into the complete object a run carries. Every one of the nine keys is
// written, in the order autonomy, maxConcurrency, allowedAgents,
// preferredAgents, allowSharedWriters, requireVerificationForWrites,
// requireMergeApproval, defaultRetry {maxAttempts, backoffMs, backoff},
// defaultTimeoutMs; authored keys outside them are dropped. A plan and its
// run request must carry exactly this object.
//
// Refusals are invalid-request errors with the message of the first failing
// field, checked in the key order above except that the retry and timeout
// defaults come before the three flags ("V2 policy autonomy is invalid",
// "V2 policy maxConcurrency must be between 1 and 64", ...). Pure.

#include <optional>
#include <span>
#include <string_view>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::orchestration::plan {

// The resolved policy of `snapshot` (its `policy` member; absent or null
// gives every default).
Result<json::Value> resolve_run_policy(const json::Value& snapshot);

// One agent list of the policy: `value` is the member (nullptr when absent);
// absent or null gives `fallback` as an array, or null when there is none.
// Repeats are dropped (first occurrence kept). Refuses "V2 policy {key} must
// be an array" and "V2 policy {key} has an invalid agent".
Result<json::Value> parse_agent_list(const json::Value* value, std::string_view key,
                                     std::optional<std::span<const std::string_view>> fallback);

// A boolean member: absent gives `fallback`; anything but a boolean (null
// included) refuses "V2 policy {key} must be boolean".
Result<bool> read_policy_flag(const json::Value* value, std::string_view key, bool fallback);

}  // namespace qz::orchestration::plan
