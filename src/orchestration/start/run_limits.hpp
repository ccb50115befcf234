#pragma once
// The limits of a run as its durable record holds them: the budget ceilings,
// the attempts a step may have, and the project key under which the run
// counts as its project's active run. The budget is stored twice (the run's
// budget column and the frozen plan's `budget`); a ceiling is trusted only
// when both copies are JSON-equal, so a run is never charged against a
// budget its two records disagree on.
//
// Every failure is an orchestration error; the rule messages are invalid
// requests. Nothing here reads the file system: the project key a blank row
// is restored with is resolved by the caller before its transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

// The ceiling under `key` ("maxCostUsd", "maxInputTokens", "maxOutputTokens")
// as a 64-bit float, zero of either sign included. Refuses "frozen V2 plan
// budget differs from the durable run budget" and "V2 run has no valid
// budget.{key} limit".
Result<double> run_budget_limit(const OrchestrationRun& run, std::string_view key);

// An optional persisted limit: absent stays absent, an integer from 1 to
// 2^63 - 1 is the limit, anything else (null included) is refused with
// "persisted {name} must be a positive integer before retrying".
Result<std::optional<std::int64_t>> persisted_positive_integer(const json::Value* value, std::string_view name);

// Whether the attempt after `attempt` stays within the smallest of the
// step's node `retry.maxAttempts`, the plan's `budget.maxNodeAttempts` and
// the run's `maxNodeAttempts`. Refuses "step {id} attempt overflow", "plan.nodes
// must be an array", "step {id} is absent from persisted plan", a malformed
// limit, and "step {id} cannot create attempt {n}; persisted retry limit is
// {limit}".
Result<void> check_retry_limit(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt);

// The run row's project key, stored first when the row holds none (NULL, or
// blank). `canonical_project` is check_project_path of the run's project
// path, taken before the caller's transaction; its failure is returned only
// when the key has to be restored. Runs on the caller's connection, inside
// its transaction: the update is undone with it. Fails with "run {id} does
// not exist", "Read orchestration project key failed: " or "Restore
// orchestration project key failed: " + cause.
Result<std::string> restore_run_project_key(storage::Connection& connection, const OrchestrationRun& run,
                                            const Result<std::string>& canonical_project);

}  // namespace qz::orchestration
