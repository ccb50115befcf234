// Orchestration definitions and a run's own records: saving, listing,
// reading and deleting definitions; a run's event log and custom events; its
// artifacts. Each arm decodes its arguments and calls the orchestration
// service, whose bodies read or write the main database on the blocking
// pool. The service is this subsystem's managed state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/orchestration_service.hpp"

namespace qz::subsystems {
namespace orchestration_records_detail {

namespace o = orchestration;

using o::OrchestrationService;

Result<o::OrchestrationRunWithSteps, std::string> start_run(OrchestrationService& orchestration,
                                                            shell::ApplicationHandle app,
                                                            o::StartOrchestrationRunInput input) {
  return orchestration.start_run(app, input);
}
Result<o::OrchestrationRunWithSteps, std::string> get_run(OrchestrationService& orchestration,
                                                          const std::string& run_id) {
  return orchestration.get_run(run_id);
}
Result<std::vector<o::OrchestrationStepAttempt>, std::string> list_step_attempts(OrchestrationService& orchestration,
                                                                                 const std::string& run_id) {
  return orchestration.list_step_attempts(run_id);
}

Result<std::vector<o::OrchestrationMergeOperation>, std::string> list_pending_merge_intents(
    OrchestrationService& orchestration, const std::string& run_id) {
  return orchestration.list_pending_merge_intents(run_id);
}
Result<o::OrchestrationStepAttempt, std::string> skip_step(OrchestrationService& orchestration,
                                                           shell::ApplicationHandle app, const std::string& run_id,
                                                           const std::string& step_id,
                                                           const std::optional<std::string>& reason) {
  return orchestration.skip_step(app, run_id, step_id, reason);
}
Result<o::OrchestrationStepAttempt, std::string> retry_step(OrchestrationService& orchestration,
                                                            shell::ApplicationHandle app, const std::string& run_id,
                                                            const std::string& step_id) {
  return orchestration.retry_step(app, run_id, step_id);
}
Result<o::OrchestrationStepAttempt, std::string> reassign_step(OrchestrationService& orchestration,
                                                               shell::ApplicationHandle app,
                                                               o::ReassignOrchestrationStepInput input) {
  return orchestration.reassign_step(app, input);
}

Result<o::OrchestrationDefinition, std::string> save_definition(OrchestrationService& orchestration,
                                                                o::SaveOrchestrationDefinitionInput input) {
  return orchestration.save_definition(input);
}
Result<std::vector<o::OrchestrationDefinition>, std::string> list_definitions(
    OrchestrationService& orchestration, const std::optional<std::string>& project_path) {
  return orchestration.list_definitions(project_path);
}
Result<std::optional<o::OrchestrationDefinition>, std::string> get_definition(OrchestrationService& orchestration,
                                                                              const std::string& id) {
  return orchestration.get_definition(id);
}
Result<bool, std::string> delete_definition(OrchestrationService& orchestration, const std::string& id) {
  return orchestration.delete_definition(id);
}
Result<std::vector<o::OrchestrationEvent>, std::string> list_events(OrchestrationService& orchestration,
                                                                    const std::string& run_id,
                                                                    std::optional<std::int64_t> after_seq,
                                                                    std::optional<std::int64_t> limit) {
  return orchestration.list_events(run_id, after_seq, limit);
}
Result<o::OrchestrationEvent, std::string> append_event(OrchestrationService& orchestration,
                                                        shell::ApplicationHandle app,
                                                        o::AppendOrchestrationEventInput input) {
  return orchestration.append_event(app, input);
}
Result<o::OrchestrationArtifact, std::string> save_artifact(OrchestrationService& orchestration,
                                                            shell::ApplicationHandle app,
                                                            o::SaveOrchestrationArtifactInput input) {
  return orchestration.save_artifact(app, input);
}
Result<std::vector<o::OrchestrationArtifact>, std::string> list_artifacts(OrchestrationService& orchestration,
                                                                          const std::string& run_id) {
  return orchestration.list_artifacts(run_id);
}

}  // namespace orchestration_records_detail

ipc::Subsystem orchestration_records_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using ipc::state;
  namespace d = orchestration_records_detail;
  namespace o = orchestration;
  const auto orchestration = state<o::OrchestrationService>("orchestration");
  ipc::Subsystem subsystem{.name = "orchestration_records"};
  subsystem.commands = {
      blocking_command("orchestration_start_run", &d::start_run, orchestration, ipc::app_handle(),
                       arg<o::StartOrchestrationRunInput>("input")),
      blocking_command("orchestration_get_run", &d::get_run, orchestration, arg<std::string>("runId")),
      blocking_command("orchestration_list_step_attempts", &d::list_step_attempts, orchestration,
                       arg<std::string>("runId")),
      blocking_command("orchestration_list_pending_merge_intents", &d::list_pending_merge_intents, orchestration,
                       arg<std::string>("runId")),
      blocking_command("orchestration_skip_step", &d::skip_step, orchestration, ipc::app_handle(),
                       arg<std::string>("runId"), arg<std::string>("stepId"), optional_arg<std::string>("reason")),
      blocking_command("orchestration_retry_step", &d::retry_step, orchestration, ipc::app_handle(),
                       arg<std::string>("runId"), arg<std::string>("stepId")),
      blocking_command("orchestration_reassign_step", &d::reassign_step, orchestration, ipc::app_handle(),
                       arg<o::ReassignOrchestrationStepInput>("input")),
      blocking_command("orchestration_save_definition", &d::save_definition, orchestration,
                       arg<o::SaveOrchestrationDefinitionInput>("input")),
      blocking_command("orchestration_list_definitions", &d::list_definitions, orchestration,
                       optional_arg<std::string>("projectPath")),
      blocking_command("orchestration_get_definition", &d::get_definition, orchestration, arg<std::string>("id")),
      blocking_command("orchestration_delete_definition", &d::delete_definition, orchestration,
                       arg<std::string>("id")),
      blocking_command("orchestration_list_events", &d::list_events, orchestration, arg<std::string>("runId"),
                       optional_arg<std::int64_t>("afterSeq"), optional_arg<std::int64_t>("limit")),
      blocking_command("orchestration_append_event", &d::append_event, orchestration, ipc::app_handle(),
                       arg<o::AppendOrchestrationEventInput>("input")),
      blocking_command("orchestration_save_artifact", &d::save_artifact, orchestration, ipc::app_handle(),
                       arg<o::SaveOrchestrationArtifactInput>("input")),
      blocking_command("orchestration_list_artifacts", &d::list_artifacts, orchestration, arg<std::string>("runId")),
  };
  subsystem.state = {ipc::managed_service<o::OrchestrationService>(97, "OrchestrationService")};
  return subsystem;
}

}  // namespace qz::subsystems
