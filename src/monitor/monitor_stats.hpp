#pragma once
// The monitor view's figures: open findings, the period's new, resolved and
// regressed ones, mean time to resolve, the fix success rate, the scans'
// source health, and one health score that weighs them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "monitor/monitor_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

// 100 × (0.5 × scan health + 0.3 × (1 − critical share) + 0.2 × fix term),
// each term clamped to 0…1.
[[nodiscard]] double health_score(double scan_health, double critical_share, double fix_term);

// Open: neither 'resolved' nor 'ignored'.
[[nodiscard]] bool is_open_finding(std::string_view status);

// Absent bounds leave that side of the period open; either read failing
// fails the whole.
Result<MonitorStats> compute_monitor_stats(storage::Database& database, std::optional<std::string_view> project_path,
                                           std::optional<std::int64_t> since, std::optional<std::int64_t> until);

Result<std::uint64_t> count_open_findings(storage::Database& database, std::optional<std::string_view> project_path);

}  // namespace qz::monitor
