/*
 * Settles a reported cost by looking at the number alone. For a missing one it asks the agent's
 * adapter whether it claims cost reporting and reads the run's budget; either can refuse the turn.
 */
#include "orchestration/store/provider_terminal_usage.hpp"

#include <fmt/format.h>

#include <cmath>

#include "agents/agent_adapter.hpp"
#include "orchestration/orchestration_errors.hpp"
#include "orchestration/store/run_with_steps.hpp"

namespace qz::orchestration {

Result<void, std::string> check_provider_terminal_usage(storage::Database& database, std::string_view run_id,
                                                        agents::AgentId agent, std::optional<double> cost_usd) {
  if (cost_usd) {
    // NaN and infinity fail the first test. Zero passes, and so does -0.0, which does not compare
    // below 0.0.
    if (std::isfinite(*cost_usd) && !(*cost_usd < 0.0)) return {};
    return fail(unattested_usage_diagnostic("provider terminal cost_usd is not finite and non-negative").text());
  }
  const agents::AdapterHandle adapter = agents::adapter_for(agent);
  if (adapter == nullptr) return fail(fmt::format("{} adapter is not registered", agents::agent_id_code(agent)));
  const bool reports_cost = adapter->capabilities().supports_cost_reporting;
  auto run = get_orchestration_run_with_steps(database, run_id);
  if (!run.has_value()) return fail(run.error().display());
  // Present as a member is enough, whatever its value (null included).
  if (run->run.budget.find("maxCostUsd") != nullptr) {
    return fail(
        unattested_usage_diagnostic("provider terminal omitted cost_usd while the frozen run has maxCostUsd").text());
  }
  // Comes after the budget test, so a run with maxCostUsd is refused with that text even when the
  // adapter also claims cost reporting.
  if (reports_cost) {
    return fail(unattested_usage_diagnostic("provider terminal omitted cost_usd "
                                            "despite claiming cost-reporting support")
                    .text());
  }
  return {};
}

}  // namespace qz::orchestration
