/*
 * Declares synchronous functions that return a Result rather than an awaitable, so the calling
 * thread is occupied until the store has answered. The signature shows which commands can notify
 * the interface: those that append run events take the application handle, the others take the
 * database alone. One input record and its JSON mapping are defined here too; its body takes it
 * apart into separate store arguments.
 */
#pragma once
// The bodies of the commands that keep a run's own records and the saved
// definitions: each is one store operation; an appended run event is sent
// to the interface after its commit. Failures are the store error's display
// text, the one message that rejects the interface's call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/records/stored_records.hpp"
#include "orchestration/store/definitions.hpp"
#include "orchestration/store/run_artifacts.hpp"
#include "orchestration/store/run_event_log.hpp"
#include "orchestration/store/run_start.hpp"
#include "orchestration/store/step_retry_operations.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
// A forward declaration is enough, since the database is only passed by reference here.
class Database;
}

namespace qz::orchestration {

// A replayed start emits its stored creation event again.
Result<OrchestrationRunWithSteps, std::string> start_run_body(storage::Database& database,
                                                              const shell::ApplicationHandle& app,
                                                              const StartOrchestrationRunInput& input);
// Returns the run with its steps as stored at the time of the call; it emits nothing.
Result<OrchestrationRunWithSteps, std::string> get_run_body(storage::Database& database, const std::string& run_id);
// Gives the `steps` part of what get_run_body returns, in the same order and with the same
// failures.
Result<std::vector<OrchestrationStepAttempt>, std::string> list_step_attempts_body(storage::Database& database,
                                                                                   const std::string& run_id);

// A read alone: it neither settles an intent nor changes the run's status.
Result<std::vector<OrchestrationMergeOperation>, std::string> list_pending_merge_intents_body(
    storage::Database& database, const std::string& run_id);

// What `orchestration_reassign_step` sends.
struct ReassignOrchestrationStepInput {
  std::string run_id;
  std::string step_id;
  // Kept as a JSON value and not a typed record, so decoding the input does not prove that the
  // executor is a valid one.
  json::Value executor;
};

// Each emits what its store operation appended, in sequence order.
Result<OrchestrationStepAttempt, std::string> skip_step_body(storage::Database& database,
                                                             const shell::ApplicationHandle& app,
                                                             const std::string& run_id, const std::string& step_id,
                                                             const std::optional<std::string>& reason);
// Shares its event handling with reassign: an event for the run, if there is one, and then the
// step's event.
Result<OrchestrationStepAttempt, std::string> retry_step_body(storage::Database& database,
                                                              const shell::ApplicationHandle& app,
                                                              const std::string& run_id, const std::string& step_id);
// Takes the whole input record, unlike skip and retry, which receive their ids as separate
// strings.
Result<OrchestrationStepAttempt, std::string> reassign_step_body(storage::Database& database,
                                                                 const shell::ApplicationHandle& app,
                                                                 const ReassignOrchestrationStepInput& input);

// Definitions belong to no run, so saving one appends no run event and needs no application
// handle.
Result<OrchestrationDefinition, std::string> save_definition_body(storage::Database& database,
                                                                  const SaveOrchestrationDefinitionInput& input);
// An absent `project_path` is handed to the store as absent, not turned into an empty string.
Result<std::vector<OrchestrationDefinition>, std::string> list_definitions_body(
    storage::Database& database, const std::optional<std::string>& project_path);
// A success may hold no definition; check the Result first and the optional second.
Result<std::optional<OrchestrationDefinition>, std::string> get_definition_body(storage::Database& database,
                                                                                const std::string& id);
// The bool is the store's own answer and is separate from failure, so `false` still arrives as a
// success.
Result<bool, std::string> delete_definition_body(storage::Database& database, const std::string& id);

Result<std::vector<OrchestrationEvent>, std::string> list_events_body(storage::Database& database,
                                                                      const std::string& run_id,
                                                                      std::optional<std::int64_t> after_seq,
                                                                      std::optional<std::int64_t> limit);
// Returns the event as the store recorded it, the same one that is sent to the interface.
Result<OrchestrationEvent, std::string> append_event_body(storage::Database& database,
                                                          const shell::ApplicationHandle& app,
                                                          const AppendOrchestrationEventInput& input);

// Saving also appends a run event, which is sent but not returned.
Result<OrchestrationArtifact, std::string> save_artifact_body(storage::Database& database,
                                                              const shell::ApplicationHandle& app,
                                                              const SaveOrchestrationArtifactInput& input);
Result<std::vector<OrchestrationArtifact>, std::string> list_artifacts_body(storage::Database& database,
                                                                            const std::string& run_id);

}  // namespace qz::orchestration

namespace qz::json {

// The strings are the keys on the wire, so renaming a C++ member leaves the interface's format
// alone, while changing a string breaks it. No field has a default, so all three must be present.
template <>
struct RecordTraits<orchestration::ReassignOrchestrationStepInput> {
  using R = orchestration::ReassignOrchestrationStepInput;
  static constexpr std::string_view name = "ReassignOrchestrationStepInput";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("stepId", &R::step_id), field("executor", &R::executor));
};

}  // namespace qz::json
