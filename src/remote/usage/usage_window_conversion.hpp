#pragma once
// How each agent's usage answer becomes AccountUsageWindow records. Pure
// functions: no storage, no clock (the sync time is passed in), no log but
// the one warning about repeated weekly_scoped limits.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agents/claude_code/stream/stream_records.hpp"
#include "remote/usage/account_usage_window.hpp"
#include "remote/usage/usage_payloads.hpp"

namespace qz::remote {

inline constexpr std::string_view kUsageSyncLogTarget = "quillarbor_lib::commands::usage_sync";

// The limits of a get_usage answer in order (only the first "weekly_scoped"
// one; each later one is dropped with a warning), or, when no limit made a
// window, its five_hour and seven_day windows.
[[nodiscard]] std::vector<AccountUsageWindow> claude_get_usage_windows(const GetUsageRateLimits& rate_limits,
                                                                       std::int64_t now);
// One rate_limit_info of the wake turn; nothing when it has neither a
// utilization nor a limit type. Its warning starts above 70 %.
[[nodiscard]] std::optional<AccountUsageWindow> rate_limit_info_window(const agents::claude_code::RateLimitInfo& info);
// "primary" then "secondary", each when the snapshot has it; the scope is
// the trimmed limit id, else the trimmed map key. Warning from 80 %.
[[nodiscard]] std::vector<AccountUsageWindow> codex_snapshot_windows(const CodexRateLimitSnapshot& snapshot,
                                                                     std::optional<std::string_view> key,
                                                                     std::int64_t now);
// Every window of a Codex answer: the buckets by limit id in ascending order
// when there is at least one, else the single snapshot, else none.
[[nodiscard]] std::vector<AccountUsageWindow> codex_response_windows(const CodexRateLimitsResponse& response,
                                                                     std::int64_t now);
// The one window of a Grok billing answer; nothing without a finite
// credit usage.
[[nodiscard]] std::optional<AccountUsageWindow> grok_billing_window(const GrokBillingResponse& reply, std::int64_t now);

// An RFC 3339 instant as Unix seconds with millisecond precision (further
// digits dropped); nothing when it does not parse.
[[nodiscard]] std::optional<double> rfc3339_unix_seconds(std::string_view text);

}  // namespace qz::remote
