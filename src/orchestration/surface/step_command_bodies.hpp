#pragma once
// The bodies of the commands that move one step attempt: the start with
// its budget admission, the transition, the two completions on backend
// evidence, and the application of every available execution proof of a
// run. Each emits what its store operations appended, after their commits.
//
// Lock order: a completion of an agent task takes the session's turn lock,
// then the run's effect fence, and gives them back in the reverse order. A
// start takes no fence; every other transition, the proven completion and
// the proof reconciliation hold the fence exclusively around the store. None
// takes the run lifecycle lock.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/events/orchestration_sessions.hpp"
#include "core/json/record.hpp"
#include "core/json/variant_codec.hpp"
#include "core/result.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/store/step_transition.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

class RunLifecycleRegistry;

// A start the run's budget cannot take yet because other active attempts
// still hold reservations; it may succeed once they settle.
struct BudgetBackpressureRecord {
  std::string code = "active_budget_reservations";
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string budget_kind;  // "cost", "input_tokens" or "output_tokens"
};
struct StepStarted {
  OrchestrationStepAttempt step;
};
struct StepDeferred {
  BudgetBackpressureRecord backpressure;
};
using StepStartOutcome = std::variant<StepStarted, StepDeferred>;

// What `orchestration_complete_agent_task` sends. Only the first four fields
// are used: what is recorded comes from the backend's attestation.
struct CompleteAgentTaskRequest {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string session_id;
  std::optional<json::Value> output;
  std::optional<double> cost_usd;
  // 0 when absent; a null is refused.
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// The start, the transition and the agent task's completion read the
// managed-session registry installed in the session core's slot, which it
// hands out by its type.
//
// Blocking (the main database): call from the blocking pool.
Result<StepStartOutcome, std::string> try_start_step_body(storage::Database& database,
                                                          const agents::OrchestrationSessionSlot& sessions,
                                                          const shell::ApplicationHandle& app,
                                                          StepTransitionRequest input);

boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> transition_step_body(
    storage::Database& database, const agents::OrchestrationSessionSlot& sessions, RunLifecycleRegistry& lifecycle,
    shell::ApplicationHandle app, StepTransitionRequest input);
boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> complete_proven_step_body(
    storage::Database& database, RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app,
    StepTransitionRequest input);
boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> complete_agent_task_body(
    storage::Database& database, const agents::OrchestrationSessionSlot& sessions, RunLifecycleRegistry& lifecycle,
    shell::ApplicationHandle app, CompleteAgentTaskRequest input);
// The run's step attempts afterwards; none for a run that has ended.
boost::asio::awaitable<Result<std::vector<OrchestrationStepAttempt>, std::string>> reconcile_execution_proofs_body(
    storage::Database& database, RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app, std::string run_id);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::BudgetBackpressureRecord> {
  using R = orchestration::BudgetBackpressureRecord;
  static constexpr std::string_view name = "OrchestrationBudgetBackpressure";
  static constexpr auto fields =
      std::make_tuple(field("code", &R::code), field("runId", &R::run_id), field("stepId", &R::step_id),
                      field("attempt", &R::attempt), field("budgetKind", &R::budget_kind));
};

template <>
struct RecordTraits<orchestration::StepStarted> {
  using R = orchestration::StepStarted;
  static constexpr std::string_view enum_name = "StepStartOutcome";
  static constexpr std::string_view name = "Started";
  static constexpr auto fields = std::make_tuple(field("step", &R::step));
};

template <>
struct RecordTraits<orchestration::StepDeferred> {
  using R = orchestration::StepDeferred;
  static constexpr std::string_view enum_name = "StepStartOutcome";
  static constexpr std::string_view name = "Deferred";
  static constexpr auto fields = std::make_tuple(field("backpressure", &R::backpressure));
};

template <>
struct VariantTraits<orchestration::StepStartOutcome> {
  static constexpr std::string_view name = "StepStartOutcome";
  static constexpr std::array<std::string_view, 2> tags = {"started", "deferred"};
  static constexpr std::string_view tag_key = "outcome";
};

template <>
struct RecordTraits<orchestration::CompleteAgentTaskRequest> {
  using R = orchestration::CompleteAgentTaskRequest;
  static constexpr std::string_view name = "CompleteV2AgentTaskInput";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
      field("sessionId", &R::session_id), field("output", &R::output).with_default(),
      field("costUsd", &R::cost_usd).with_default(), field("inputTokens", &R::input_tokens).with_default(),
      field("outputTokens", &R::output_tokens).with_default());
};

}  // namespace qz::json
