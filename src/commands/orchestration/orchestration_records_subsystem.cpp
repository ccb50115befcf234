// Orchestration definitions and a run's own records: saving, listing,
// reading and deleting definitions; a run's event log and custom events; its
// artifacts. Every body reads or writes the main database on the blocking
// pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/surface/run_record_bodies.hpp"
#include "storage/database.hpp"

namespace qz::subsystems {
namespace orchestration_records_detail {

namespace o = orchestration;

using commands::with_main_database;

Result<o::OrchestrationRunWithSteps, std::string> start_run(agents::AppState& state, shell::ApplicationHandle app,
                                                            o::StartOrchestrationRunInput input) {
  return with_main_database(state, [&](storage::Database& db) { return o::start_run_body(db, app, input); });
}
Result<o::OrchestrationRunWithSteps, std::string> get_run(agents::AppState& state, const std::string& run_id) {
  return with_main_database(state, [&](storage::Database& db) { return o::get_run_body(db, run_id); });
}
Result<std::vector<o::OrchestrationStepAttempt>, std::string> list_step_attempts(agents::AppState& state,
                                                                                 const std::string& run_id) {
  return with_main_database(state, [&](storage::Database& db) { return o::list_step_attempts_body(db, run_id); });
}

Result<std::vector<o::OrchestrationMergeOperation>, std::string> list_pending_merge_intents(agents::AppState& state,
                                                                                            const std::string& run_id) {
  return with_main_database(state,
                            [&](storage::Database& db) { return o::list_pending_merge_intents_body(db, run_id); });
}
Result<o::OrchestrationStepAttempt, std::string> skip_step(agents::AppState& state, shell::ApplicationHandle app,
                                                           const std::string& run_id, const std::string& step_id,
                                                           const std::optional<std::string>& reason) {
  return with_main_database(state,
                            [&](storage::Database& db) { return o::skip_step_body(db, app, run_id, step_id, reason); });
}
Result<o::OrchestrationStepAttempt, std::string> retry_step(agents::AppState& state, shell::ApplicationHandle app,
                                                            const std::string& run_id, const std::string& step_id) {
  return with_main_database(state, [&](storage::Database& db) { return o::retry_step_body(db, app, run_id, step_id); });
}
Result<o::OrchestrationStepAttempt, std::string> reassign_step(agents::AppState& state, shell::ApplicationHandle app,
                                                               o::ReassignOrchestrationStepInput input) {
  return with_main_database(state, [&](storage::Database& db) { return o::reassign_step_body(db, app, input); });
}

Result<o::OrchestrationDefinition, std::string> save_definition(agents::AppState& state,
                                                                o::SaveOrchestrationDefinitionInput input) {
  return with_main_database(state, [&](storage::Database& db) { return o::save_definition_body(db, input); });
}
Result<std::vector<o::OrchestrationDefinition>, std::string> list_definitions(
    agents::AppState& state, const std::optional<std::string>& project_path) {
  return with_main_database(state, [&](storage::Database& db) { return o::list_definitions_body(db, project_path); });
}
Result<std::optional<o::OrchestrationDefinition>, std::string> get_definition(agents::AppState& state,
                                                                              const std::string& id) {
  return with_main_database(state, [&](storage::Database& db) { return o::get_definition_body(db, id); });
}
Result<bool, std::string> delete_definition(agents::AppState& state, const std::string& id) {
  return with_main_database(state, [&](storage::Database& db) { return o::delete_definition_body(db, id); });
}
Result<std::vector<o::OrchestrationEvent>, std::string> list_events(agents::AppState& state, const std::string& run_id,
                                                                    std::optional<std::int64_t> after_seq,
                                                                    std::optional<std::int64_t> limit) {
  return with_main_database(state, [&](storage::Database& db) { return o::list_events_body(db, run_id, after_seq, limit); });
}
Result<o::OrchestrationEvent, std::string> append_event(agents::AppState& state, shell::ApplicationHandle app,
                                                        o::AppendOrchestrationEventInput input) {
  return with_main_database(state, [&](storage::Database& db) { return o::append_event_body(db, app, input); });
}
Result<o::OrchestrationArtifact, std::string> save_artifact(agents::AppState& state, shell::ApplicationHandle app,
                                                            o::SaveOrchestrationArtifactInput input) {
  return with_main_database(state, [&](storage::Database& db) { return o::save_artifact_body(db, app, input); });
}
Result<std::vector<o::OrchestrationArtifact>, std::string> list_artifacts(agents::AppState& state,
                                                                          const std::string& run_id) {
  return with_main_database(state, [&](storage::Database& db) { return o::list_artifacts_body(db, run_id); });
}

}  // namespace orchestration_records_detail

ipc::Subsystem orchestration_records_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using ipc::state;
  namespace d = orchestration_records_detail;
  namespace o = orchestration;
  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "orchestration_records"};
  subsystem.commands = {
      blocking_command("orchestration_start_run", &d::start_run, app_state, ipc::app_handle(),
                       arg<o::StartOrchestrationRunInput>("input")),
      blocking_command("orchestration_get_run", &d::get_run, app_state, arg<std::string>("runId")),
      blocking_command("orchestration_list_step_attempts", &d::list_step_attempts, app_state, arg<std::string>("runId")),
      blocking_command("orchestration_list_pending_merge_intents", &d::list_pending_merge_intents, app_state,
                       arg<std::string>("runId")),
      blocking_command("orchestration_skip_step", &d::skip_step, app_state, ipc::app_handle(), arg<std::string>("runId"),
                       arg<std::string>("stepId"), optional_arg<std::string>("reason")),
      blocking_command("orchestration_retry_step", &d::retry_step, app_state, ipc::app_handle(),
                       arg<std::string>("runId"), arg<std::string>("stepId")),
      blocking_command("orchestration_reassign_step", &d::reassign_step, app_state, ipc::app_handle(),
                       arg<o::ReassignOrchestrationStepInput>("input")),
      blocking_command("orchestration_save_definition", &d::save_definition, app_state,
                       arg<o::SaveOrchestrationDefinitionInput>("input")),
      blocking_command("orchestration_list_definitions", &d::list_definitions, app_state,
                       optional_arg<std::string>("projectPath")),
      blocking_command("orchestration_get_definition", &d::get_definition, app_state, arg<std::string>("id")),
      blocking_command("orchestration_delete_definition", &d::delete_definition, app_state, arg<std::string>("id")),
      blocking_command("orchestration_list_events", &d::list_events, app_state, arg<std::string>("runId"),
                       optional_arg<std::int64_t>("afterSeq"), optional_arg<std::int64_t>("limit")),
      blocking_command("orchestration_append_event", &d::append_event, app_state, ipc::app_handle(),
                       arg<o::AppendOrchestrationEventInput>("input")),
      blocking_command("orchestration_save_artifact", &d::save_artifact, app_state, ipc::app_handle(),
                       arg<o::SaveOrchestrationArtifactInput>("input")),
      blocking_command("orchestration_list_artifacts", &d::list_artifacts, app_state, arg<std::string>("runId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
