/*
 * Decides whether a finished agent turn can be accounted for, returning nothing on success and a
 * message on refusal. A reported cost is judged by its value alone, without touching the adapter
 * registry or the database. A missing cost goes on to the adapter's capabilities and then the
 * run's budget, and either can refuse it.
 */
#include "orchestration/terminal/provider_terminal_usage.hpp"

#include <fmt/format.h>

#include <cmath>

#include "agents/agent_adapter.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_with_steps.hpp"

namespace qz::orchestration {
namespace {

Result<void, std::string> refuse_unattested(std::string_view reason) {
  return fail(unattested_usage_diagnostic(reason).text());
}

}  // namespace

Result<void, std::string> check_provider_terminal_usage(storage::Database& database, std::string_view run_id,
                                                        agents::AgentId agent, std::optional<double> cost_usd) {
  // Zero passes, while -0.01 and infinity are refused.
  if (cost_usd) {
    // Negative zero is zero; NaN fails both comparisons.
    if (std::isfinite(*cost_usd) && *cost_usd >= 0.0) return {};
    return refuse_unattested("provider terminal cost_usd is not finite and non-negative");
  }
  const agents::AdapterHandle adapter = agents::adapter_for(agent);
  if (adapter == nullptr) return fail(fmt::format("{} adapter is not registered", agents::agent_id_code(agent)));
  const bool reports_cost = adapter->capabilities().supports_cost_reporting;
  auto run = get_orchestration_run_with_steps(database, run_id);
  if (!run.has_value()) return fail(run.error().display());
  // Any maxCostUsd member is a limit, whatever its value (null included).
  if (run->run.budget.find("maxCostUsd") != nullptr) {
    return refuse_unattested("provider terminal omitted cost_usd while the frozen run has maxCostUsd");
  }
  if (reports_cost)
    return refuse_unattested("provider terminal omitted cost_usd despite claiming cost-reporting support");
  return {};
}

}  // namespace qz::orchestration
