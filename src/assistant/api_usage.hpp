#pragma once
// What the settings views read of the outside model calls: the API-call log
// newest first, its cost summary (an unknown price is never added to the
// total, subscription usage never priced), its clean-up by age, and the
// sessions per agent of the last days. The records are their JSON forms
// towards the interface. Failures are the database error's display text.
// Synchronous: callers run them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/api_logs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::assistant {

struct ProviderCostRow {
  std::string provider;
  double cost = 0.0;
  std::uint32_t calls = 0;
  std::uint32_t unpriced_calls = 0;
};

struct FeatureCostRow {
  std::string feature;
  double cost = 0.0;
  std::uint32_t calls = 0;
  std::uint32_t unpriced_calls = 0;
};

struct ApiCostSummaryView {
  double total_cost = 0.0;
  std::uint32_t total_calls = 0;
  std::uint32_t unpriced_calls = 0;
  std::vector<std::string> unpriced_models;
  std::uint32_t subscription_calls = 0;
  std::optional<std::string> oldest_retained;
  std::vector<ProviderCostRow> by_provider;
  std::vector<FeatureCostRow> by_feature;
};

struct AgentUsageRow {
  std::string agent_id;
  std::uint32_t session_count = 0;
  friend bool operator==(const AgentUsageRow&, const AgentUsageRow&) = default;
};

[[nodiscard]] Result<std::vector<storage::ApiLogEntry>, std::string> get_api_logs(storage::Database& database);
[[nodiscard]] Result<ApiCostSummaryView, std::string> get_api_cost_summary(storage::Database& database);
// How many rows older than `max_age_days` days went.
[[nodiscard]] Result<std::uint32_t, std::string> cleanup_api_logs(storage::Database& database,
                                                                  std::uint32_t max_age_days);
// Sessions created within the last `days` (negative counts as 0) per agent,
// by agent id.
[[nodiscard]] Result<std::vector<AgentUsageRow>, std::string> agent_usage_breakdown(storage::Database& database,
                                                                                   std::int64_t days);

}  // namespace qz::assistant

template <>
struct qz::json::RecordTraits<qz::storage::ApiLogEntry> {
  using R = storage::ApiLogEntry;
  static constexpr std::string_view name = "ApiLogRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("timestamp", &R::timestamp), field("provider", &R::provider),
      field("model", &R::model), field("sessionId", &R::session_id), field("inputTokens", &R::input_tokens),
      field("outputTokens", &R::output_tokens), field("costUsd", &R::cost_usd), field("success", &R::success),
      field("errorMessage", &R::error_message));
};

template <>
struct qz::json::RecordTraits<qz::assistant::ProviderCostRow> {
  using R = assistant::ProviderCostRow;
  static constexpr std::string_view name = "ProviderCostRow";
  static constexpr auto fields = std::make_tuple(field("provider", &R::provider), field("cost", &R::cost),
                                                 field("calls", &R::calls), field("unpricedCalls", &R::unpriced_calls));
};

template <>
struct qz::json::RecordTraits<qz::assistant::FeatureCostRow> {
  using R = assistant::FeatureCostRow;
  static constexpr std::string_view name = "FeatureCostRow";
  static constexpr auto fields = std::make_tuple(field("feature", &R::feature), field("cost", &R::cost),
                                                 field("calls", &R::calls), field("unpricedCalls", &R::unpriced_calls));
};

template <>
struct qz::json::RecordTraits<qz::assistant::ApiCostSummaryView> {
  using R = assistant::ApiCostSummaryView;
  static constexpr std::string_view name = "ApiCostSummary";
  static constexpr auto fields = std::make_tuple(
      field("totalCost", &R::total_cost), field("totalCalls", &R::total_calls),
      field("unpricedCalls", &R::unpriced_calls), field("unpricedModels", &R::unpriced_models),
      field("subscriptionCalls", &R::subscription_calls), field("oldestRetained", &R::oldest_retained),
      field("byProvider", &R::by_provider), field("byFeature", &R::by_feature));
};

template <>
struct qz::json::RecordTraits<qz::assistant::AgentUsageRow> {
  using R = assistant::AgentUsageRow;
  static constexpr std::string_view name = "AgentUsageRow";
  static constexpr auto fields =
      std::make_tuple(field("agentId", &R::agent_id), field("sessionCount", &R::session_count));
};
