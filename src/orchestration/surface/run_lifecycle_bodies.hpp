#pragma once
// The bodies of the commands that change a whole run's status: transition,
// pause, resume and cancel. Each takes the run's lifecycle lock (a busy run
// is refused at once) and then its effect fence exclusively, asks the store
// and emits what the store appended, in order, before it lets go.
//
// A move into a terminal status goes through one procedure that parks the
// run in `recovering` (it keeps its project's lease there), ends every
// command gate of the run with the fence given back meanwhile (their
// settlement takes the same fence), takes the worktree lifecycle lock,
// proves that no durable effect of the run is still open, and only then
// writes the terminal status and reconciles a version 2 run's native
// accounting. A call that stops half-way leaves the run `recovering`; the
// same call again continues from there.
//
// The plain path hands the run id to the store as received; the terminal
// procedure trims it.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/budget_terminalization.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::sessions {
class SessionCore;
}
namespace qz::storage {
class Database;
}

namespace qz::orchestration {

class CommandGateRegistry;
class RunLifecycleRegistry;

// What the lifecycle commands work with; the references outlive the call.
// A run's ending settles its managed sessions, so the context is the session
// core's own.
struct RunLifecycleContext {
  sessions::SessionCore& core;  // the main database, the worktree lifecycle gate and the live sessions
  RunLifecycleRegistry& lifecycle;
  CommandGateRegistry& gates;
  shell::ApplicationHandle app;

  // The main database of `core`, for the store calls.
  [[nodiscard]] storage::Database& database() const;
};

// What `orchestration_transition_run` sends.
struct TransitionOrchestrationRunInput {
  std::string run_id;
  OrchestrationRunStatus status = OrchestrationRunStatus::kDraft;
  std::optional<std::string> error;
};

boost::asio::awaitable<Result<OrchestrationRun, std::string>> transition_run_body(
    RunLifecycleContext context, TransitionOrchestrationRunInput input);
boost::asio::awaitable<Result<OrchestrationRun, std::string>> pause_run_body(RunLifecycleContext context,
                                                                             std::string run_id);
// Refused, leaving the run paused, while a merge intent of the run is
// pending: "Run {id} remains paused for merge recovery: {message} ({raw})".
boost::asio::awaitable<Result<OrchestrationRun, std::string>> resume_run_body(RunLifecycleContext context,
                                                                              std::string run_id);
boost::asio::awaitable<Result<OrchestrationRun, std::string>> cancel_run_body(RunLifecycleContext context,
                                                                              std::string run_id,
                                                                              std::optional<std::string> reason);

// The terminal procedure; "Owned-process terminalization requires a
// terminal target" for any other target.
boost::asio::awaitable<Result<OrchestrationRun, std::string>> terminalize_run_with_owned_processes(
    RunLifecycleContext context, std::string run_id, OrchestrationRunStatus target, std::optional<std::string> reason);

// A running version 2 run whose frozen budget the store finds exhausted: the
// store parks it in `recovering` and cancels its unscheduled work, then the
// run's gates are settled and it ends `failed` through the same proofs as
// any other ending. A run already failed by the same budget is returned as
// it stands. The store receives the request untrimmed.
boost::asio::awaitable<Result<OrchestrationRunWithSteps, std::string>> terminalize_budget_body(
    RunLifecycleContext context, TerminalizeV2BudgetInput input);

// Cancels and settles every command gate and every managed agent session of
// the run at the same time; each side's failure is named ("command gates:
// {text}", "agent sessions: {text}"), joined by "; " when both failed.
boost::asio::awaitable<std::optional<std::string>> cancel_run_owned_processes(RunLifecycleContext context,
                                                                              std::string run_id);

// A version 2 run's native terminal accounting, its events emitted; other
// runs have none.
boost::asio::awaitable<Result<void, std::string>> reconcile_run_terminal_accounting(RunLifecycleContext context,
                                                                                    std::string run_id);

}  // namespace qz::orchestration

namespace qz::json {

// Both `input`s: the array form may stop after the two required fields.
template <>
struct RecordTraits<orchestration::TransitionOrchestrationRunInput> {
  using R = orchestration::TransitionOrchestrationRunInput;
  static constexpr std::string_view name = "TransitionOrchestrationRunInput";
  static constexpr auto fields = std::make_tuple(field("runId", &R::run_id), field("status", &R::status),
                                                 field("error", &R::error).with_default());
};

template <>
struct RecordTraits<orchestration::TerminalizeV2BudgetInput> {
  using R = orchestration::TerminalizeV2BudgetInput;
  static constexpr std::string_view name = "TerminalizeV2BudgetInput";
  static constexpr auto fields = std::make_tuple(field("runId", &R::run_id), field("kind", &R::kind),
                                                 field("blockedStepId", &R::blocked_step_id).with_default());
};

}  // namespace qz::json
