/*
 * Ties a step's move to succeeded to a value that names one run, step and attempt number. The mint
 * copies the three out of the records, and the check compares them with the attempt being ended,
 * so a value minted for attempt 1 is refused for attempt 2 of the same step.
 */
#include "orchestration/terminal/completion_authority.hpp"

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::orchestration {

namespace {
constexpr std::string_view kTransitionContext = "Apply V2 terminal step transition failed";
}  // namespace

BackendCompletionAuthority mint_backend_completion_authority(const OrchestrationRun& run,
                                                             const OrchestrationStepAttempt& attempt) {
  return {run.id, attempt.node_id, attempt.attempt};
}

Result<void> check_backend_completion_authority(bool required, OrchestrationStepStatus target, std::string_view run_id,
                                                const OrchestrationStepAttempt& attempt,
                                                std::optional<BackendCompletionAuthority> authority) {
  // Taken into a local ahead of the early return, so the argument is used up even on the paths
  // that compare nothing.
  const std::optional<BackendCompletionAuthority> consumed = std::move(authority);
  if (!required || target != OrchestrationStepStatus::kSucceeded) return {};
  if (!consumed) {
    return fail(orchestration_error_with_text(kTransitionContext, "backend completion authority was not minted"));
  }
  if (consumed->run_id != run_id || consumed->step_id != attempt.node_id || consumed->attempt != attempt.attempt) {
    return fail(orchestration_error_with_text(kTransitionContext,
                                              "backend completion authority does not match the exact step attempt"));
  }
  return {};
}

}  // namespace qz::orchestration
