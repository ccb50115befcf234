/*
 * Carries out the run record and definition commands by calling one store function each and
 * shaping its answer for the interface. Every result passes through one helper that swaps the
 * store's error for its display text. Where the operation appended events, the body sends them
 * only once success is known and then moves the record out of the answer; the reads and the
 * definition commands send nothing. The store calls run directly on the calling thread, not
 * through the pool call that the lifecycle commands use.
 */
#include "orchestration/surface/run_record_bodies.hpp"

#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/store/merge_intent_reads.hpp"
#include "orchestration/store/step_skip.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

// The store's answer with its error as the interface's message.
template <class T>
Result<T, std::string> displayed(Result<T> result) {
  if (!result.has_value()) return fail(result.error().display());
  // The parameter is owned by value, so the payload can be moved out instead of copied.
  return std::move(*result);
}

// The shared ending of retry and reassign, whose store calls both answer with a ReopenedStep. On
// failure it returns before any event is sent.
Result<OrchestrationStepAttempt, std::string> reopened(const shell::ApplicationHandle& app, Result<ReopenedStep> step) {
  auto done = displayed(std::move(step));
  if (!done.has_value()) return fail(std::move(done).error());
  // The run's own event is optional and goes first, which keeps the sequence order the header
  // promises; the step's event follows in either case.
  if (done->run_reopened) emit_run_event_to_ui(app, *done->run_reopened);
  emit_run_event_to_ui(app, done->step_event);
  return std::move(done->attempt);
}

}  // namespace

Result<std::vector<OrchestrationMergeOperation>, std::string> list_pending_merge_intents_body(
    storage::Database& database, const std::string& run_id) {
  return displayed(list_pending_merge_intents(database, run_id));
}

Result<OrchestrationStepAttempt, std::string> skip_step_body(storage::Database& database,
                                                             const shell::ApplicationHandle& app,
                                                             const std::string& run_id, const std::string& step_id,
                                                             const std::optional<std::string>& reason) {
  auto skipped = displayed(skip_step_atomically(database, run_id, step_id, reason));
  if (!skipped.has_value()) return fail(std::move(skipped).error());
  // The events are read before the attempt is moved out of the same object. Nothing is moved from
  // `skipped` until the return.
  emit_run_events_to_ui(app, skipped->events);
  return std::move(skipped->attempt);
}

Result<OrchestrationStepAttempt, std::string> retry_step_body(storage::Database& database,
                                                              const shell::ApplicationHandle& app,
                                                              const std::string& run_id, const std::string& step_id) {
  return reopened(app, retry_step(database, run_id, step_id));
}

Result<OrchestrationStepAttempt, std::string> reassign_step_body(storage::Database& database,
                                                                 const shell::ApplicationHandle& app,
                                                                 const ReassignOrchestrationStepInput& input) {
  // The executor is handed over as raw JSON with no check here, so whether it is acceptable is the
  // store's decision.
  return reopened(app, reassign_step(database, input.run_id, input.step_id, input.executor));
}

Result<OrchestrationRunWithSteps, std::string> start_run_body(storage::Database& database,
                                                              const shell::ApplicationHandle& app,
                                                              const StartOrchestrationRunInput& input) {
  auto started = displayed(start_orchestration_run(database, input));
  if (!started.has_value()) return fail(std::move(started).error());
  // Sent on every success without asking whether the run is new, which is how a replayed start
  // comes to repeat its event.
  emit_run_event_to_ui(app, started->created_event);
  return std::move(started->detail);
}

Result<OrchestrationRunWithSteps, std::string> get_run_body(storage::Database& database, const std::string& run_id) {
  return displayed(get_orchestration_run_with_steps(database, run_id));
}

Result<std::vector<OrchestrationStepAttempt>, std::string> list_step_attempts_body(storage::Database& database,
                                                                                   const std::string& run_id) {
  // Loads the run together with its steps and drops the run, so a run id that makes get_run_body
  // fail makes this fail with the same text.
  auto detail = displayed(get_orchestration_run_with_steps(database, run_id));
  if (!detail.has_value()) return fail(std::move(detail).error());
  return std::move(detail->steps);
}

Result<OrchestrationDefinition, std::string> save_definition_body(storage::Database& database,
                                                                  const SaveOrchestrationDefinitionInput& input) {
  return displayed(save_orchestration_definition(database, input));
}

Result<std::vector<OrchestrationDefinition>, std::string> list_definitions_body(
    storage::Database& database, const std::optional<std::string>& project_path) {
  return displayed(list_orchestration_definitions(database, project_path));
}

// Three outcomes reach the caller: a definition, a success holding no definition, and a failure.
// An empty optional must not be read as an error.
Result<std::optional<OrchestrationDefinition>, std::string> get_definition_body(storage::Database& database,
                                                                                const std::string& id) {
  return displayed(get_orchestration_definition(database, id));
}

Result<bool, std::string> delete_definition_body(storage::Database& database, const std::string& id) {
  return displayed(delete_orchestration_definition(database, id));
}

Result<std::vector<OrchestrationEvent>, std::string> list_events_body(storage::Database& database,
                                                                      const std::string& run_id,
                                                                      std::optional<std::int64_t> after_seq,
                                                                      std::optional<std::int64_t> limit) {
  // Both optionals are passed on as received, so the meaning of an absent value and any bound on
  // `limit` are settled in the store.
  return displayed(list_run_events(database, run_id, after_seq, limit));
}

Result<OrchestrationEvent, std::string> append_event_body(storage::Database& database,
                                                          const shell::ApplicationHandle& app,
                                                          const AppendOrchestrationEventInput& input) {
  auto event = displayed(append_custom_run_event(database, input.run_id, input.event_type, input.step_id, input.payload));
  // Here the event is itself the answer, so it is sent by reference first and the whole Result,
  // error included, is returned unchanged.
  if (event.has_value()) emit_run_event_to_ui(app, *event);
  return event;
}

Result<OrchestrationArtifact, std::string> save_artifact_body(storage::Database& database,
                                                              const shell::ApplicationHandle& app,
                                                              const SaveOrchestrationArtifactInput& input) {
  auto saved = displayed(save_orchestration_artifact(database, input));
  if (!saved.has_value()) return fail(std::move(saved).error());
  // The store answers with the artifact and its event together; only the artifact goes back to the
  // caller, the event reaches the interface through this call alone.
  emit_run_event_to_ui(app, saved->event);
  return std::move(saved->artifact);
}

Result<std::vector<OrchestrationArtifact>, std::string> list_artifacts_body(storage::Database& database,
                                                                            const std::string& run_id) {
  return displayed(list_orchestration_artifacts(database, run_id));
}

}  // namespace qz::orchestration
