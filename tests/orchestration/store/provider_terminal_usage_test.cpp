/*
 * Tests which final cost figures a provider may report after a dispatch, and which of three
 * refusal texts an unusable or missing one gets. Table rows pass through check(), which folds the
 * result into one string, so accepted and refused rows compare in the same way.
 */
#include "orchestration/store/provider_terminal_usage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "store_fixture.hpp"

namespace qz::orchestration::testing {
namespace {

using agents::AgentId;

constexpr std::string_view kNotFinite =
    "Provider usage attestation unavailable after dispatch: provider terminal cost_usd is not finite and non-negative";
constexpr std::string_view kLimited =
    "Provider usage attestation unavailable after dispatch: provider terminal omitted cost_usd while the frozen run "
    "has maxCostUsd";
constexpr std::string_view kClaimed =
    "Provider usage attestation unavailable after dispatch: provider terminal omitted cost_usd despite claiming "
    "cost-reporting support";

class ProviderTerminalUsage : public StoreDatabase {
 protected:
  ProviderTerminalUsage() {
    seed_run("free", "running");
    seed_run("capped", "running");
    // The key is present but null, yet the table expects the maxCostUsd refusal for "capped", so a
    // null limit still counts as a limit here.
    sql("UPDATE orchestration_runs SET budget_json = '{\"maxCostUsd\":null}' WHERE id = 'capped'");
  }
  std::string check(std::string_view run, AgentId agent, std::optional<double> cost) {
    auto checked = check_provider_terminal_usage(*database_, run, agent, cost);
    return checked.has_value() ? "ok" : checked.error();
  }
};

TEST_F(ProviderTerminalUsage, ReportedCostMustBeUsableAndMissingCostOnlyWithoutClaimOrLimit) {
  struct Case {
    const char* run;
    AgentId agent;
    std::optional<double> cost;
    std::string expected;
  };
  // Negative zero passes because it compares equal to zero, while -0.01, infinity and NaN share
  // one refusal. A reported 1.5 is accepted even for a run that was not seeded.
  const Case cases[] = {
      {"capped", AgentId::kClaudeCode, 0.0, "ok"},
      {"capped", AgentId::kClaudeCode, -0.0, "ok"},
      {"free", AgentId::kClaudeCode, -0.01, std::string(kNotFinite)},
      {"free", AgentId::kClaudeCode, std::numeric_limits<double>::infinity(), std::string(kNotFinite)},
      {"free", AgentId::kClaudeCode, std::nan(""), std::string(kNotFinite)},
      // Codex does not claim to report cost.
      {"free", AgentId::kCodex, std::nullopt, "ok"},
      {"capped", AgentId::kCodex, std::nullopt, std::string(kLimited)},
      {"capped", AgentId::kClaudeCode, std::nullopt, std::string(kLimited)},
      {"free", AgentId::kOpenCode, std::nullopt, std::string(kClaimed)},
      {"missing", AgentId::kCodex, 1.5, "ok"},
  };
  for (const Case& c : cases) {
    // The loop goes on after a mismatch, so the run and the agent number are printed to tell the
    // failing row.
    EXPECT_EQ(check(c.run, c.agent, c.cost), c.expected) << c.run << " " << static_cast<int>(c.agent);
  }
  // Only a missing cost reads the run.
  EXPECT_NE(check("missing", AgentId::kCodex, std::nullopt), "ok");
}

}  // namespace
}  // namespace qz::orchestration::testing
