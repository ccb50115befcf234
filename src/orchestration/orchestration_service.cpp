/*
 * Gives the orchestration commands one entry point over a database and a lifecycle gate. Most
 * methods pass the database and their arguments to a free function and return its result
 * unchanged; the two run listings also turn the store's error into text. The command gate methods
 * first build a set of services from the database, the gate and the caller's registries.
 * Registries and application handles come with each call, and whatever is passed by reference to
 * an asynchronous method must outlive the awaited work.
 */
#include "orchestration/orchestration_service.hpp"

#include <utility>

#include "orchestration/gates/approval_commands.hpp"
#include "orchestration/gates/approval_decisions.hpp"
#include "orchestration/gates/command_gate_services.hpp"
#include "orchestration/gates/run_gate_settlement.hpp"
#include "orchestration/store/run_listing.hpp"
#include "orchestration/surface/merge_command_bodies.hpp"
#include "orchestration/surface/step_command_bodies.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {

// Ownership of the gate is shared, and the same gate goes into the services of all three command
// gate methods, so they work with one mutex.
OrchestrationService::OrchestrationService(storage::Database& database,
                                           std::shared_ptr<sync::AsyncMutex> lifecycle_gate)
    : database_(database), lifecycle_gate_(std::move(lifecycle_gate)) {}

Result<OrchestrationRunWithSteps, std::string> OrchestrationService::start_run(
    const shell::ApplicationHandle& app, const StartOrchestrationRunInput& input) {
  return start_run_body(database_, app, input);
}

Result<OrchestrationRunWithSteps, std::string> OrchestrationService::get_run(const std::string& run_id) {
  return get_run_body(database_, run_id);
}

Result<std::vector<OrchestrationRun>, std::string> OrchestrationService::list_runs(
    const std::optional<std::string>& project_path, std::optional<OrchestrationRunStatus> status,
    std::optional<std::int64_t> limit) {
  auto runs = list_orchestration_runs(database_, project_path, status, limit);
  if (!runs.has_value()) return fail(runs.error().display());
  // The error type changes from the store's to text, so the Result is built anew; moving the
  // vector out avoids copying the runs.
  return std::move(*runs);
}

Result<std::vector<OrchestrationRun>, std::string> OrchestrationService::list_nonterminal_runs(
    const std::optional<std::string>& project_path) {
  // Succeeded, failed and cancelled runs are left out. Unlike list_runs there is no limit, so the
  // result grows with the number of unfinished runs.
  auto runs = list_recovery_runs(database_, project_path);
  if (!runs.has_value()) return fail(runs.error().display());
  return std::move(*runs);
}

Result<std::vector<OrchestrationStepAttempt>, std::string> OrchestrationService::list_step_attempts(
    const std::string& run_id) {
  return list_step_attempts_body(database_, run_id);
}

Result<OrchestrationStepAttempt, std::string> OrchestrationService::skip_step(
    const shell::ApplicationHandle& app, const std::string& run_id, const std::string& step_id,
    const std::optional<std::string>& reason) {
  return skip_step_body(database_, app, run_id, step_id, reason);
}

Result<OrchestrationStepAttempt, std::string> OrchestrationService::retry_step(const shell::ApplicationHandle& app,
                                                                               const std::string& run_id,
                                                                               const std::string& step_id) {
  return retry_step_body(database_, app, run_id, step_id);
}

Result<OrchestrationStepAttempt, std::string> OrchestrationService::reassign_step(
    const shell::ApplicationHandle& app, const ReassignOrchestrationStepInput& input) {
  return reassign_step_body(database_, app, input);
}

boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> OrchestrationService::complete_proven_step(
    RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app, StepTransitionRequest input) {
  // This method is not a coroutine: it returns the body's awaitable, and its own parameters end
  // with the call. The handle and the input are therefore moved on; a reference to them kept by
  // the awaitable would dangle.
  return complete_proven_step_body(database_, lifecycle, std::move(app), std::move(input));
}

boost::asio::awaitable<Result<std::vector<OrchestrationStepAttempt>, std::string>>
OrchestrationService::reconcile_execution_proofs(RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app,
                                                 std::string run_id) {
  // Forwarded without a frame of its own too, so the run id has to travel with the body and not as
  // a view of this parameter.
  return reconcile_execution_proofs_body(database_, lifecycle, std::move(app), std::move(run_id));
}

Result<std::vector<OrchestrationMergeOperation>, std::string> OrchestrationService::list_pending_merge_intents(
    const std::string& run_id) {
  return list_pending_merge_intents_body(database_, run_id);
}

boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> OrchestrationService::merge_step(
    WriterMergesInFlight& merges, shell::ApplicationHandle app, OrchestrationMergeStepInput input) {
  // Merges fail with a GitOpError instead of a text, so callers cannot handle this result like
  // those of the other step commands.
  return merge_step_body(database_, merges, std::move(app), std::move(input));
}

Result<git::GitOpResult, git::GitOpError> OrchestrationService::reconcile_merge_intent(
    WriterMergesInFlight& merges, const shell::ApplicationHandle& app, const std::string& operation_key) {
  // Unlike merge_step this is an ordinary call: the calling thread is held until the result is
  // there.
  return reconcile_merge_intent_body(database_, merges, app, operation_key);
}

Result<OrchestrationDefinition, std::string> OrchestrationService::save_definition(
    const SaveOrchestrationDefinitionInput& input) {
  return save_definition_body(database_, input);
}

Result<std::vector<OrchestrationDefinition>, std::string> OrchestrationService::list_definitions(
    const std::optional<std::string>& project_path) {
  return list_definitions_body(database_, project_path);
}

Result<std::optional<OrchestrationDefinition>, std::string> OrchestrationService::get_definition(
    const std::string& id) {
  // There are three outcomes: an error, an empty optional and a definition. Test the Result before
  // the optional inside it.
  return get_definition_body(database_, id);
}

Result<bool, std::string> OrchestrationService::delete_definition(const std::string& id) {
  // A success can hold false, so testing the Result alone does not tell whether the answer was
  // true.
  return delete_definition_body(database_, id);
}

Result<std::vector<OrchestrationEvent>, std::string> OrchestrationService::list_events(
    const std::string& run_id, std::optional<std::int64_t> after_seq, std::optional<std::int64_t> limit) {
  // The start position and the limit are handed on as given, absent, zero or negative ones
  // included; nothing is checked or defaulted at this level.
  return list_events_body(database_, run_id, after_seq, limit);
}

Result<OrchestrationEvent, std::string> OrchestrationService::append_event(
    const shell::ApplicationHandle& app, const AppendOrchestrationEventInput& input) {
  return append_event_body(database_, app, input);
}

Result<OrchestrationArtifact, std::string> OrchestrationService::save_artifact(
    const shell::ApplicationHandle& app, const SaveOrchestrationArtifactInput& input) {
  return save_artifact_body(database_, app, input);
}

Result<std::vector<OrchestrationArtifact>, std::string> OrchestrationService::list_artifacts(
    const std::string& run_id) {
  return list_artifacts_body(database_, run_id);
}

Result<OrchestrationApproval, std::string> OrchestrationService::request_approval(
    const shell::ApplicationHandle& app, const RequestOrchestrationApprovalInput& input) {
  return request_orchestration_approval_body(database_, app, input);
}

Result<std::vector<OrchestrationApproval>, std::string> OrchestrationService::list_approvals(
    const std::string& run_id) {
  return list_orchestration_approvals_body(database_, run_id);
}

boost::asio::awaitable<Result<OrchestrationApproval, std::string>> OrchestrationService::decide_approval(
    shell::ApplicationHandle app, const confirm::Confirmer* confirmer, std::string approval_id, bool approved,
    std::optional<std::string> decided_by, std::optional<std::string> note) {
  // The confirmer is a plain pointer and is not owned here, so it must stay valid until the
  // awaited decision ends. The strings are moved along, since this method has no coroutine frame
  // to keep them.
  return decide_orchestration_approval(std::move(app), database_, confirmer, std::move(approval_id), approved,
                                       std::move(decided_by), std::move(note));
}

// Each is a coroutine so that the services it hands on by reference live in
// its own frame until the gate work ends.
boost::asio::awaitable<Result<OrchestrationCommandGateResult, std::string>> OrchestrationService::execute_command_gate(
    RunLifecycleRegistry& lifecycle, CommandGateRegistry& gates, ExecuteCommandGateRequest request) {
  // Running a gate requires the services: if they cannot be built, the error is returned and no
  // gate is started.
  auto services = application_command_gate_services(database_, lifecycle_gate_, lifecycle, gates);
  if (!services) co_return fail(std::move(services).error());
  // The namespace is spelled out because the bare name would find this member function first.
  // Awaiting here, instead of returning the inner awaitable, keeps the services alive during the
  // call.
  co_return co_await orchestration::execute_command_gate(*services, std::move(request));
}

boost::asio::awaitable<Result<bool, std::string>> OrchestrationService::cancel_command_gate(
    RunLifecycleRegistry& lifecycle, CommandGateRegistry& gates, std::string execution_id) {
  auto services = application_command_gate_services(database_, lifecycle_gate_, lifecycle, gates);
  // Cancelling goes on even when the services cannot be built; a null pointer then tells the
  // callee that it has none. The pointer looks into the local result, so that must not be moved or
  // replaced before the await ends.
  const CommandGateServices* recovery = services ? &*services : nullptr;
  co_return co_await orchestration::cancel_command_gate(gates, std::move(execution_id), recovery);
}

boost::asio::awaitable<Result<std::uint64_t, std::string>> OrchestrationService::settle_command_gates_for_run(
    RunLifecycleRegistry& lifecycle, CommandGateRegistry& gates, std::string run_id) {
  auto services = application_command_gate_services(database_, lifecycle_gate_, lifecycle, gates);
  // Settling treats the services as optional in the same way as cancelling, so a failure to build
  // them does not by itself end the call.
  const CommandGateServices* recovery = services ? &*services : nullptr;
  co_return co_await orchestration::settle_command_gates_for_run(gates, std::move(run_id), recovery);
}

}  // namespace qz::orchestration
