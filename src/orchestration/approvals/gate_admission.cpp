/*
 * Admits a gate effect by passing it through a chain of refusals: first the run's state, then the
 * attempt's, then the budget's. The order matters for what callers see, as the first failing test
 * supplies the error. Runs on the older plan schema leave after the state tests, and a run without
 * a duration limit leaves after the admission test; both yield an empty deadline, which means
 * admitted with no time limit.
 */
#include "orchestration/approvals/gate_admission.hpp"

#include <fmt/format.h>

#include "orchestration/budget/budget_ceilings.hpp"
#include "orchestration/budget/usage_ranges.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/store_lookups.hpp"

namespace qz::orchestration {

Result<std::optional<std::int64_t>> admit_command_gate(storage::Connection& connection, std::string_view run_id,
                                                       std::string_view step_id, std::int64_t attempt,
                                                       const time::Clock& clock) {
  using Deadline = std::optional<std::int64_t>;
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  if (run.status != OrchestrationRunStatus::kRunning) {
    return fail(invalid_orchestration_request(
        fmt::format("command gate requires a running run, found {}", run_status_text(run.status))));
  }
  QZ_TRY(const OrchestrationStepAttempt current, read_step_attempt(connection, run_id, step_id, {true, attempt}));
  // The attempt is read twice: the named one supplies the status and row id, the latest one shows
  // whether a retry has replaced it. Asking for attempt 2 when the latest is 3 is refused,
  // whatever status attempt 2 has.
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, step_id, {}));
  if (latest.attempt != attempt) {
    return fail(invalid_orchestration_request(fmt::format(
        "command gate attempt {} is stale for step {}; latest attempt is {}", attempt, step_id, latest.attempt)));
  }
  if (current.status != OrchestrationStepStatus::kRunning && current.status != OrchestrationStepStatus::kVerifying &&
      current.status != OrchestrationStepStatus::kMerging) {
    return fail(invalid_orchestration_request(
        fmt::format("command gate requires an active step attempt, found {}", step_status_text(current.status))));
  }
  const std::int64_t now = time::unix_millis(clock);
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return Deadline{};
  // The admission record is looked up by the attempt's row id, so an admission given to an earlier
  // attempt does not carry over to a retry.
  auto admitted = read_budget_admission_time(connection, current.id);
  if (!admitted) return fail(orchestration_sqlite_error("Read V2 effect budget admission failed", admitted.error()));
  if (!*admitted) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 command gate attempt {} for {} has no durable budget admission", attempt, step_id)));
  }
  QZ_TRY(const std::optional<std::int64_t> max_duration, check_budget_integer(run.budget, "maxDurationMs"));
  if (!max_duration) return Deadline{};
  if (!run.started_at) {
    return fail(invalid_orchestration_request("V2 command gate has no durable duration-budget start time"));
  }
  // The sum is checked so that a huge limit is refused instead of wrapping into the past. A start
  // of 1000 with a limit of 500 gives 1500: a clock at 1499 is admitted, one at 1500 is denied.
  const std::optional<std::int64_t> deadline = checked_token_sum(*run.started_at, *max_duration);
  if (!deadline) {
    return fail(invalid_orchestration_request("V2 duration budget deadline exceeds the durable timestamp range"));
  }
  // Spent at its limit, as every duration budget is: the deadline itself has passed.
  if (now >= *deadline) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 command gate denied because run {} reached its backend duration deadline", run.id)));
  }
  return Deadline{*deadline};
}

}  // namespace qz::orchestration
