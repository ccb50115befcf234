#pragma once
// Usage-limit windows, shared by every agent that reports them: the normal
// form of a window type, its length, and storing a window in the main
// database. Storing is optional work: a failure is logged ("[usage-window]
// persist failed for {agent}/{type}: {error}", "[account-usage] ...") and
// never reaches the caller; without AppState (or its database) nothing is
// stored and nothing logged.
//
// The persist operations run on the caller's thread and hold the database
// lock for their statements only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::agents {
struct AppState;
}
namespace qz::storage {
struct AccountUsageWindow;
}

namespace qz::agents {

// Trims Unicode white space, lower-cases ASCII capitals, turns spaces and
// hyphens into "_", then maps the aliases 5h, fivehour, five_hours (five_hour)
// and 7d, seven_days (seven_day).
[[nodiscard]] std::string normalize_window_type(std::string_view window_type);
// Minutes of a known window (hourly, five_hour, daily, weekly, seven_day,
// seven_day_overage_included, monthly); nothing for any other.
[[nodiscard]] std::optional<std::int64_t> window_duration_minutes(std::string_view window_type);

// Reset time as whole seconds: truncated toward zero, saturated at the ends
// of the 64-bit range, 0 for NaN.
[[nodiscard]] std::int64_t reset_time_seconds(double resets_at);

void persist_usage_window(AppState* state, std::string_view agent_id, std::string_view window_type,
                          double resets_at);

// Stores the account's usage record with its window type normalised and its
// updated_at set to the current time, whatever the caller gave.
void persist_account_usage(AppState* state, storage::AccountUsageWindow window);

}  // namespace qz::agents
