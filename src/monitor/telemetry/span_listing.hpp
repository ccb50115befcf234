#pragma once
// The stored spans of one project (or all), newest first, for the monitor view.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "monitor/store/monitor_telemetry.hpp"

namespace qz::monitor::telemetry {

inline constexpr std::uint32_t kSpanListingCap = 20'000;

// Spans started in [since, until], at most `limit` (and never more than
// 20,000). "since must not be after until"; the store's errors as displayed.
Result<std::vector<monitor::TelemetrySpanRow>, std::string> list_project_spans(
    storage::Database& database, const std::optional<std::string>& project_path, std::int64_t since,
    std::int64_t until, std::optional<std::uint32_t> limit);

}  // namespace qz::monitor::telemetry
