// Orchestration recovery: the listing of runs that have not ended, which the
// interface offers for recovery. The orchestration service's body reads the
// main database on the blocking pool.

#include <optional>
#include <string>
#include <vector>

#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/orchestration_service.hpp"

namespace qz::subsystems {
namespace orchestration_recovery_detail {

Result<std::vector<orchestration::OrchestrationRun>, std::string> list_nonterminal_runs(
    orchestration::OrchestrationService& orchestration, const std::optional<std::string>& project_path) {
  return orchestration.list_nonterminal_runs(project_path);
}

}  // namespace orchestration_recovery_detail

ipc::Subsystem orchestration_recovery_subsystem() {
  ipc::Subsystem subsystem{.name = "orchestration_recovery"};
  subsystem.commands = {
      ipc::blocking_command("orchestration_list_nonterminal_runs",
                            &orchestration_recovery_detail::list_nonterminal_runs,
                            ipc::state<orchestration::OrchestrationService>("orchestration"),
                            ipc::optional_arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
