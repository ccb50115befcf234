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
      blocking_command("orchestration_start_run", &d::OrchestrationService::start_run, orchestration, ipc::app_handle(),
                       arg<o::StartOrchestrationRunInput>("input")),
      blocking_command("orchestration_get_run", &d::OrchestrationService::get_run, orchestration,
                       arg<std::string>("runId")),
      blocking_command("orchestration_list_step_attempts", &d::OrchestrationService::list_step_attempts, orchestration,
                       arg<std::string>("runId")),
      blocking_command("orchestration_list_pending_merge_intents", &d::OrchestrationService::list_pending_merge_intents,
                       orchestration, arg<std::string>("runId")),
      blocking_command("orchestration_skip_step", &d::OrchestrationService::skip_step, orchestration, ipc::app_handle(),
                       arg<std::string>("runId"), arg<std::string>("stepId"), optional_arg<std::string>("reason")),
      blocking_command("orchestration_retry_step", &d::OrchestrationService::retry_step, orchestration,
                       ipc::app_handle(), arg<std::string>("runId"), arg<std::string>("stepId")),
      blocking_command("orchestration_reassign_step", &d::OrchestrationService::reassign_step, orchestration,
                       ipc::app_handle(), arg<o::ReassignOrchestrationStepInput>("input")),
      blocking_command("orchestration_save_definition", &d::OrchestrationService::save_definition, orchestration,
                       arg<o::SaveOrchestrationDefinitionInput>("input")),
      blocking_command("orchestration_list_definitions", &d::OrchestrationService::list_definitions, orchestration,
                       optional_arg<std::string>("projectPath")),
      blocking_command("orchestration_get_definition", &d::OrchestrationService::get_definition, orchestration,
                       arg<std::string>("id")),
      blocking_command("orchestration_delete_definition", &d::OrchestrationService::delete_definition, orchestration,
                       arg<std::string>("id")),
      blocking_command("orchestration_list_events", &d::OrchestrationService::list_events, orchestration,
                       arg<std::string>("runId"), optional_arg<std::int64_t>("afterSeq"),
                       optional_arg<std::int64_t>("limit")),
      blocking_command("orchestration_append_event", &d::OrchestrationService::append_event, orchestration,
                       ipc::app_handle(), arg<o::AppendOrchestrationEventInput>("input")),
      blocking_command("orchestration_save_artifact", &d::OrchestrationService::save_artifact, orchestration,
                       ipc::app_handle(), arg<o::SaveOrchestrationArtifactInput>("input")),
      blocking_command("orchestration_list_artifacts", &d::OrchestrationService::list_artifacts, orchestration,
                       arg<std::string>("runId")),
  };
  subsystem.state = {ipc::managed_service<o::OrchestrationService>("OrchestrationService")};
  return subsystem;
}

}  // namespace qz::subsystems
