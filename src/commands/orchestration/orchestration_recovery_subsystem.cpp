// Orchestration recovery: the listing of runs that have not ended, which the
// interface offers for recovery. Its body reads the main database on the
// blocking pool.

#include <optional>
#include <string>

#include "agents/app_state.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/orchestration_run.hpp"
#include "storage/database.hpp"

namespace qz::subsystems {
namespace orchestration_recovery_detail {

Result<std::vector<orchestration::OrchestrationRun>, std::string> list_nonterminal_runs(
    agents::AppState& state, const std::optional<std::string>& project_path) {
  auto runs = orchestration::list_recovery_runs(*state.database, project_path);
  if (!runs.has_value()) return fail("Database error: " + runs.error().display());
  return std::move(*runs);
}

}  // namespace orchestration_recovery_detail

ipc::Subsystem orchestration_recovery_subsystem() {
  ipc::Subsystem subsystem{.name = "orchestration_recovery"};
  subsystem.commands = {
      ipc::blocking_command("orchestration_list_nonterminal_runs",
                            &orchestration_recovery_detail::list_nonterminal_runs,
                            ipc::state<agents::AppState>("state"), ipc::optional_arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
