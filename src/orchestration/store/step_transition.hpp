#pragma once
// Moving one step attempt to another status, with what its executor reported
// (session, workspace, output, error, usage), as one store operation.
//
// Runs of an older plan use it for a step's whole life. In a
// schema-version-2 run it moves steps only through their non-terminal
// statuses: a step there ends only on a durable proof, through the
// proof-carrying operations, and this one refuses to end it. Starting a
// step checks its dependencies and admits its share of the run budget in
// the same transaction. A request for the current status is a replay: an
// older run's report is merged into the row, a schema-version-2 replay
// writes nothing and must not carry anything new.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct StepTransitionRequest {
  std::string run_id;
  std::string step_id;                  // the node id
  std::optional<std::int64_t> attempt;  // absent: the node's latest attempt
  OrchestrationStepStatus target = OrchestrationStepStatus::kPending;
  // The binding.
  std::optional<std::string> session_id;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  // The result and usage.
  std::optional<json::Value> output;
  std::optional<std::string> error_message;
  std::optional<double> cost_usd;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
};

struct StepTransition {
  OrchestrationStepAttempt attempt;        // as stored after the operation
  std::vector<OrchestrationEvent> events;  // one step.status_changed, or none for a replay
};

Result<StepTransition> transition_step(storage::Database& database, const StepTransitionRequest& request,
                                       const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration

namespace qz::json {

// The `input` of the step transition commands: the array form is in this
// field order (at least the three required fields); a null output is none.
template <>
struct RecordTraits<orchestration::StepTransitionRequest> {
  using R = orchestration::StepTransitionRequest;
  static constexpr std::string_view name = "TransitionOrchestrationStepInput";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("stepId", &R::step_id), field("status", &R::target),
      field("attempt", &R::attempt).with_default(), field("sessionId", &R::session_id).with_default(),
      field("worktreePath", &R::worktree_path).with_default(), field("branch", &R::branch).with_default(),
      field("output", &R::output).with_default(), field("error", &R::error_message).with_default(),
      field("costUsd", &R::cost_usd).with_default(), field("inputTokens", &R::input_tokens).with_default(),
      field("outputTokens", &R::output_tokens).with_default());
};

}  // namespace qz::json
