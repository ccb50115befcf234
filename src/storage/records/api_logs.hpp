#pragma once
// API call log records: one api_logs row per side-task call to a model
// provider, the listing, the cost summary, the age-based clean-up and the
// per-agent session count. Cut-offs are RFC 3339 UTC texts with +00:00,
// compared with the stored timestamps as plain strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {

class Connection;
class Database;

struct ApiLogRecord {
  std::string_view id;
  std::string_view timestamp;
  std::string_view provider;
  std::string_view model;
  std::string_view correlation_id;  // also written to the legacy session_id column
  std::string_view correlation_kind;
  std::string_view feature;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cached_input_tokens = 0;
  std::uint32_t reasoning_tokens = 0;
  double cost_usd = 0.0;
  bool cost_usd_known = false;
  std::optional<std::string_view> pricing_source;
  std::string_view outcome;  // success is stored as outcome == "ok"
  std::string_view billing;
  std::optional<std::uint32_t> latency_ms;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string_view> request_id;
  std::optional<std::string_view> error_message;
};

struct ApiLogEntry {
  std::string id;
  std::string timestamp;
  std::string provider;
  std::string model;
  std::string session_id;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  double cost_usd = 0.0;
  bool success = false;
  std::optional<std::string> error_message;
  friend bool operator==(const ApiLogEntry&, const ApiLogEntry&) = default;
};

struct ApiGroupCost {
  std::string key;  // provider or feature
  double cost = 0.0;
  std::uint32_t calls = 0;
  std::uint32_t unpriced_calls = 0;
  friend bool operator==(const ApiGroupCost&, const ApiGroupCost&) = default;
};
using ApiProviderCost = ApiGroupCost;
using ApiFeatureCost = ApiGroupCost;

struct ApiCostSummary {
  double total_cost = 0.0;
  std::uint32_t total_calls = 0;
  std::uint32_t unpriced_calls = 0;
  std::vector<std::string> unpriced_models;
  std::uint32_t subscription_calls = 0;
  std::optional<std::string> oldest_retained;
  std::vector<ApiProviderCost> by_provider;
  std::vector<ApiFeatureCost> by_feature;
};

// "Insert api_log failed: " + error.
Result<void> insert_api_log(Database& database, const ApiLogRecord& record);
// The same on the caller's connection, inside its transaction.
Result<void> insert_api_log_row(Connection& connection, const ApiLogRecord& record);
// Newest first. "Prepare failed: ", "Query failed: ", "Row error: " + error.
Result<std::vector<ApiLogEntry>> list_api_log_rows(Database& database);
// Deletes rows older than the clock's now minus the days; returns how many.
// "Delete old api_logs failed: " + error.
Result<std::uint32_t> delete_api_logs_older_than(Database& database, std::uint32_t max_age_days,
                                                 const time::Clock& clock = time::system_clock());
// Degrades rather than fails for the unpriced and subscription counts, the
// oldest time, the unpriced models and the feature grouping; "Sum cost
// failed: ", "Count failed: ", "Prepare failed: ", "Query failed: ",
// "Row error: " + error otherwise.
Result<ApiCostSummary> summarize_api_costs(Database& database);
// Sessions created within the last `days` (negative: 0) per agent, ascending.
// "Prepare failed: ", "Query failed: ", "Row error: " + error.
Result<std::vector<std::pair<std::string, std::uint32_t>>> count_sessions_by_agent_since(
    Database& database, std::int64_t days, const time::Clock& clock = time::system_clock());

// The cut-off text of "`days` days before now", clamped to the earliest
// instant the clock type can hold.
std::string api_log_cutoff(const time::Clock& clock, std::int64_t days);

}  // namespace qz::storage
