#include "orchestration/terminal/provider_terminal_usage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agents/agent_adapter.hpp"
#include "support/result_matchers.hpp"
#include "../store/store_fixture.hpp"

namespace qz::orchestration {
namespace provider_terminal_usage_test {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

constexpr std::string_view kPrefix = "Provider usage attestation unavailable after dispatch: ";

// A registered agent kind whose adapter does (or does not) claim to report cost.
agents::AgentId agent_that_reports_cost(bool reports) {
  for (const agents::AdapterHandle& adapter : agents::all_agent_adapters()) {
    if (adapter->capabilities().supports_cost_reporting == reports) return adapter->agent_id();
  }
  ADD_FAILURE() << "no registered adapter with cost reporting " << reports;
  return agents::AgentId::kClaudeCode;
}

// Run "limited" has a cost limit (even a null one counts), "open" has none.
class ProviderTerminalUsage : public testing::StoreDatabase {
 protected:
  ProviderTerminalUsage() {
    seed_run("limited", "running");
    seed_run("open", "running");
    sql(R"(UPDATE orchestration_runs SET budget_json = '{"maxCostUsd":null}' WHERE id = 'limited';)"
        R"(UPDATE orchestration_runs SET budget_json = '{"maxSteps":3}' WHERE id = 'open')");
  }
};

TEST_F(ProviderTerminalUsage, AcceptsOnlyUsableOrExcusedCosts) {
  const agents::AgentId reporting = agent_that_reports_cost(true);
  const agents::AgentId silent = agent_that_reports_cost(false);
  struct Case {
    std::string_view run;
    agents::AgentId agent;
    std::optional<double> cost;
    std::string refusal;  // empty: accepted
  };
  const std::string bad_cost = std::string(kPrefix) + "provider terminal cost_usd is not finite and non-negative";
  const std::string limited =
      std::string(kPrefix) + "provider terminal omitted cost_usd while the frozen run has maxCostUsd";
  for (const Case& c : {
           // A present cost is judged alone, whatever the run's budget.
           Case{"limited", reporting, 0.0, ""},
           Case{"limited", reporting, -0.0, ""},
           Case{"limited", silent, 12.5, ""},
           Case{"open", reporting, -0.01, bad_cost},
           Case{"open", reporting, std::numeric_limits<double>::infinity(), bad_cost},
           Case{"open", silent, std::nan(""), bad_cost},
           // A missing cost is excused only for a silent agent on an open run.
           Case{"open", silent, std::nullopt, ""},
           Case{"limited", silent, std::nullopt, limited},
           Case{"limited", reporting, std::nullopt, limited},
           Case{"open", reporting, std::nullopt,
                std::string(kPrefix) + "provider terminal omitted cost_usd despite claiming cost-reporting support"},
       }) {
    auto checked = check_provider_terminal_usage(*database_, c.run, c.agent, c.cost);
    if (c.refusal.empty()) {
      EXPECT_THAT(checked, IsOk()) << c.run << " " << c.cost.value_or(-1);
    } else {
      EXPECT_THAT(checked, HasError(c.refusal)) << c.run << " " << c.cost.value_or(-1);
    }
  }
}

// The run is read only for a missing cost; its failure is the store's text,
// without the usage phrase.
TEST_F(ProviderTerminalUsage, AMissingRunFailsOnlyAMissingCost) {
  const agents::AgentId silent = agent_that_reports_cost(false);
  EXPECT_THAT(check_provider_terminal_usage(*database_, "gone", silent, 1.0), IsOk());
  EXPECT_THAT(check_provider_terminal_usage(*database_, "gone", silent, std::nullopt),
              HasError("Database error: Invalid orchestration request: run gone does not exist"));
}

}  // namespace provider_terminal_usage_test
}  // namespace qz::orchestration
