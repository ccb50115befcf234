#pragma once
// OrchestrationService: what the orchestration commands call that needs the
// main database and at most the worktree lifecycle gate, one service
// registered among the managed state objects and built on the open main
// database and the session core's one worktree lifecycle gate: a run's start
// and reads, its listing, a step's skip, retry and reassignment, the writer
// merge and the completion of an interrupted merge's intent, the definitions,
// the run event log and custom events, the artifacts, and the approvals
// (request, listing, decision), the proven completion of a step and the
// application of a run's execution proofs (both under the run's effect
// fence), the listing of the runs that have not ended, which the interface
// offers for recovery, and a command gate's execution, its cancellation and
// the settlement of a run's command gates (each with the gate). The fleet
// commands take the gate from it, the start-up close-out of interrupted
// executions the database and the gate, the step start, the transition and
// the agent task's completion, a managed session's binding and prompt the
// database (with the managed-session registry the session core hands out).
// The commands that tear live sessions down or drive them (the stale-attempt
// recovery, the run transitions and the budget watchdog's teardown, the
// review gates, a managed session's close, a run's session cancellation)
// reach the session core through its door (sessions::SessionCore); only the
// finalization, a step of the session road, takes AppState in its command.
//
// The orchestration folder: the run records and their texts at the root
// (`orchestration_run`, `orchestration_run_status`, `orchestration_errors`,
// `orchestration_messages`, `run_event_emit`, the command-gate helper and its
// output reader); `plan/` the compiled plan and its checks; `records/` the
// stored records and their decoders; `store/` the store's own operations,
// each under the database lock; `start/` the start request checks and run
// limits; `budget/` step budget admission and exhaustion; `terminal/` the
// backend's ends of a step attempt; `proofs/` the writer and gate proofs;
// `approvals/` what an approval may authorize; `retry/` retry, reopening and
// skip; `gates/` the command and review gates and the approval bodies;
// `managed/` the managed agent sessions of a step; `lifecycle/` the run
// lifecycle registry; `surface/` the commands' bodies; `fleet/` the fleet
// integration.
//
// What the service keeps between calls: the database and the worktree
// lifecycle gate, both only held, never changed. Every record lives in the
// main database, whose own lock each store operation takes with its
// transaction, and the gate is itself the lock its holders queue on (the
// worktree lifecycle lock, taken before the database lock), so the service
// needs no lock or strand of its own; the registries the engine keeps in
// memory (`CommandGateRegistry`, `RunLifecycleRegistry`, the managed-session
// registry) stay managed apart.
//
// The blocking verbs are called in place by commands already on the blocking
// pool. The writer merge, the proven completion, the proof application and
// the approval decision run their database work on the blocking pool; a job
// that does not complete answers "The database task could not be completed:
// ..." (the merge a stale-preview GitOpError
// with "The merge task could not be completed: ...", the merge preview
// "Native merge preview task failed: ...").

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "orchestration/gates/command_gate_execution.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/merge_step_input.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/records/stored_records.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "orchestration/store/approval_requests.hpp"
#include "orchestration/store/definitions.hpp"
#include "orchestration/store/run_artifacts.hpp"
#include "orchestration/store/run_event_log.hpp"
#include "orchestration/store/step_transition.hpp"
#include "orchestration/surface/run_record_bodies.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::confirm {
class Confirmer;
}
namespace qz::storage {
class Database;
}
namespace qz::sync {
class AsyncMutex;
}

namespace qz::orchestration {

class CommandGateRegistry;
class RunLifecycleRegistry;
class WriterMergesInFlight;

class OrchestrationService {
 public:
  // `lifecycle_gate` is the session core's worktree lifecycle gate, never a
  // second one.
  OrchestrationService(storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate);
  OrchestrationService(const OrchestrationService&) = delete;
  OrchestrationService& operator=(const OrchestrationService&) = delete;

  // For the flows that take them directly (the fleet commands, the start-up
  // close-out of interrupted executions).
  [[nodiscard]] storage::Database& database() const { return database_; }
  [[nodiscard]] const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate() const { return lifecycle_gate_; }

  // Runs, blocking. A replayed start emits its stored creation event again.
  Result<OrchestrationRunWithSteps, std::string> start_run(const shell::ApplicationHandle& app,
                                                           const StartOrchestrationRunInput& input);
  Result<OrchestrationRunWithSteps, std::string> get_run(const std::string& run_id);
  // Newest first, as run_listing says.
  Result<std::vector<OrchestrationRun>, std::string> list_runs(const std::optional<std::string>& project_path,
                                                               std::optional<OrchestrationRunStatus> status,
                                                               std::optional<std::int64_t> limit);
  // The runs that have not ended, for recovery; a failed read answers
  // "Database error: {error}".
  Result<std::vector<OrchestrationRun>, std::string> list_nonterminal_runs(
      const std::optional<std::string>& project_path);

  // Steps, blocking; each change emits what its store operation appended.
  Result<std::vector<OrchestrationStepAttempt>, std::string> list_step_attempts(const std::string& run_id);
  Result<OrchestrationStepAttempt, std::string> skip_step(const shell::ApplicationHandle& app,
                                                          const std::string& run_id, const std::string& step_id,
                                                          const std::optional<std::string>& reason);
  Result<OrchestrationStepAttempt, std::string> retry_step(const shell::ApplicationHandle& app,
                                                           const std::string& run_id, const std::string& step_id);
  Result<OrchestrationStepAttempt, std::string> reassign_step(const shell::ApplicationHandle& app,
                                                              const ReassignOrchestrationStepInput& input);

  // Under the run's effect fence, held exclusively (step_command_bodies).
  boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> complete_proven_step(
      RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app, StepTransitionRequest input);
  // The run's step attempts afterwards; none for a run that has ended.
  boost::asio::awaitable<Result<std::vector<OrchestrationStepAttempt>, std::string>> reconcile_execution_proofs(
      RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app, std::string run_id);

  // The writer merge and its intents. Both the merge (its saga on the
  // blocking pool) and the blocking completion of an interrupted merge's
  // intent answer GitOpError records and emit the saga's events.
  Result<std::vector<OrchestrationMergeOperation>, std::string> list_pending_merge_intents(const std::string& run_id);
  boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> merge_step(WriterMergesInFlight& merges,
                                                                               shell::ApplicationHandle app,
                                                                               OrchestrationMergeStepInput input);
  Result<git::GitOpResult, git::GitOpError> reconcile_merge_intent(WriterMergesInFlight& merges,
                                                                   const shell::ApplicationHandle& app,
                                                                   const std::string& operation_key);

  // Definitions, blocking.
  Result<OrchestrationDefinition, std::string> save_definition(const SaveOrchestrationDefinitionInput& input);
  Result<std::vector<OrchestrationDefinition>, std::string> list_definitions(
      const std::optional<std::string>& project_path);
  Result<std::optional<OrchestrationDefinition>, std::string> get_definition(const std::string& id);
  Result<bool, std::string> delete_definition(const std::string& id);

  // The run event log and artifacts, blocking.
  Result<std::vector<OrchestrationEvent>, std::string> list_events(const std::string& run_id,
                                                                   std::optional<std::int64_t> after_seq,
                                                                   std::optional<std::int64_t> limit);
  Result<OrchestrationEvent, std::string> append_event(const shell::ApplicationHandle& app,
                                                       const AppendOrchestrationEventInput& input);
  Result<OrchestrationArtifact, std::string> save_artifact(const shell::ApplicationHandle& app,
                                                           const SaveOrchestrationArtifactInput& input);
  Result<std::vector<OrchestrationArtifact>, std::string> list_artifacts(const std::string& run_id);

  // Approvals. The request and the listing are blocking; the decision is
  // approval_decisions' (an approval only through `confirmer`, which may be
  // null: nobody can then be asked).
  Result<OrchestrationApproval, std::string> request_approval(const shell::ApplicationHandle& app,
                                                              const RequestOrchestrationApprovalInput& input);
  Result<std::vector<OrchestrationApproval>, std::string> list_approvals(const std::string& run_id);
  boost::asio::awaitable<Result<OrchestrationApproval, std::string>> decide_approval(
      shell::ApplicationHandle app, const confirm::Confirmer* confirmer, std::string approval_id, bool approved,
      std::optional<std::string> decided_by, std::optional<std::string> note);

  // Command gates (command_gate_execution, run_gate_settlement), each with
  // the worktree lifecycle gate and, for a gate whose execution owner is
  // gone, its in-process recovery. The cancellation answers false when no
  // gate of that id is registered; the settlement the count of the run's
  // gates.
  boost::asio::awaitable<Result<OrchestrationCommandGateResult, std::string>> execute_command_gate(
      RunLifecycleRegistry& lifecycle, CommandGateRegistry& gates, ExecuteCommandGateRequest request);
  boost::asio::awaitable<Result<bool, std::string>> cancel_command_gate(RunLifecycleRegistry& lifecycle,
                                                                        CommandGateRegistry& gates,
                                                                        std::string execution_id);
  boost::asio::awaitable<Result<std::uint64_t, std::string>> settle_command_gates_for_run(
      RunLifecycleRegistry& lifecycle, CommandGateRegistry& gates, std::string run_id);

 private:
  storage::Database& database_;
  const std::shared_ptr<sync::AsyncMutex> lifecycle_gate_;
};

}  // namespace qz::orchestration
