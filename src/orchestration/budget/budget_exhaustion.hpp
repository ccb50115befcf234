#pragma once
// Whether a run's frozen budget is exhausted, proven from durable rows so
// that a reviewer can recompute every number: by the run's durable usage
// alone, or by the admission of one unscheduled step whose frozen
// reservation no longer fits. And whether a step may be reopened without
// already exceeding a cost or token limit. Reads only, on the caller's
// connection inside its immediate transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

// The one rule of when a budget dimension is spent: elapsed time at its
// limit, every other dimension only beyond it.
[[nodiscard]] bool duration_budget_exhausted(double elapsed_ms, double limit_ms);
[[nodiscard]] bool usage_budget_exhausted(double usage, double limit);

// The limit under `key` of a frozen budget that must equal the run's own:
// "frozen V2 plan budget differs from the durable run budget", "V2 run has
// no valid budget.{key} limit" (a finite non-negative number is required).
Result<double> read_budget_limit(const OrchestrationRun& run, std::string_view key);

struct BudgetExhaustionRequest {
  std::string kind;  // cost, duration, max_steps, input_tokens or output_tokens, trimmed before matching
  std::optional<std::string> blocked_step_id;
};

struct BudgetExhaustion {
  std::string message;  // "{Label} budget exhausted ({observed} >/= {limit})"
  std::optional<std::string> blocked_step_id;
  std::string kind;
  double limit = 0;
  double durable_usage = 0;
  double observed = 0;
};

// The proof, or the refusal that the records prove no exhaustion (not
// exhausted, a missing blockedStepId, a blocked step already scheduled).
Result<BudgetExhaustion> derive_budget_exhaustion(storage::Connection& connection, const OrchestrationRun& run,
                                                  const BudgetExhaustionRequest& request, std::int64_t now_ms);

// Whether a stored "run.budget_exhausted" payload records this very request
// (its replay): a string kind equal to the trimmed requested kind, and a
// string blockedStepId equal to the requested one after trimming both, or
// neither. A payload that is not JSON matches nothing.
[[nodiscard]] bool budget_exhaustion_matches(std::string_view kind, const std::optional<std::string>& blocked_step_id,
                                             std::string_view payload_text);

// `usage` plus the node's frozen reservation of the kind's dimension (cost,
// input_tokens or output_tokens).
Result<double> project_attempt_budget(storage::Connection& connection, const OrchestrationRun& run,
                                      std::string_view node_id, std::string_view kind, double usage);

// Each of maxCostUsd, maxInputTokens and maxOutputTokens that the run's
// budget names must hold the node's reservation on top of the durable
// usage; an unknown durable cost under maxCostUsd refuses at once.
Result<void> check_reopen_budget(storage::Connection& connection, const OrchestrationRun& run,
                                 std::string_view node_id);

}  // namespace qz::orchestration
