/*
 * Passes each request to one storage query and reshapes the result into the rows the interface
 * receives, with errors turned into display text on the way. It keeps no state of its own; the
 * caller supplies the database.
 */
#include "assistant/api_usage.hpp"

#include <utility>

#include "core/displayed_error.hpp"
#include "storage/database.hpp"

namespace qz::assistant {
namespace {

// Fills the row by position, so Row must declare its name, cost, calls and unpriced calls in this
// order. The two counters share a type, so swapping them would still compile.
template <class Row>
std::vector<Row> grouped(std::vector<storage::ApiGroupCost> groups) {
  std::vector<Row> rows;
  rows.reserve(groups.size());
  for (storage::ApiGroupCost& group : groups) {
    rows.push_back({std::move(group.key), group.cost, group.calls, group.unpriced_calls});
  }
  return rows;
}

}  // namespace

Result<std::vector<storage::ApiLogEntry>, std::string> get_api_logs(storage::Database& database) {
  return displayed(storage::list_api_log_rows(database));
}

Result<ApiCostSummaryView, std::string> get_api_cost_summary(storage::Database& database) {
  QZ_TRY(storage::ApiCostSummary summary, displayed(storage::summarize_api_costs(database)));
  // The designators must follow the member order of ApiCostSummaryView. Strings and lists are
  // moved out, so the summary is spent afterwards.
  return ApiCostSummaryView{.total_cost = summary.total_cost,
                            .total_calls = summary.total_calls,
                            .unpriced_calls = summary.unpriced_calls,
                            .unpriced_models = std::move(summary.unpriced_models),
                            .subscription_calls = summary.subscription_calls,
                            .oldest_retained = std::move(summary.oldest_retained),
                            .by_provider = grouped<ProviderCostRow>(std::move(summary.by_provider)),
                            .by_feature = grouped<FeatureCostRow>(std::move(summary.by_feature))};
}

Result<std::uint32_t, std::string> cleanup_api_logs(storage::Database& database, std::uint32_t max_age_days) {
  return displayed(storage::delete_api_logs_older_than(database, max_age_days));
}

Result<std::vector<AgentUsageRow>, std::string> agent_usage_breakdown(storage::Database& database, std::int64_t days) {
  QZ_TRY(auto counts, displayed(storage::count_sessions_by_agent_since(database, days)));
  std::vector<AgentUsageRow> rows;
  rows.reserve(counts.size());
  // The binding is a non-const reference so that the agent id can be moved; rows keep the order
  // storage returned.
  for (auto& [agent, count] : counts) rows.push_back({std::move(agent), count});
  return rows;
}

}  // namespace qz::assistant
