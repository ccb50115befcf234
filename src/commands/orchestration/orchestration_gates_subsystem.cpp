// Orchestration approvals and command gates: asking for an approval and
// listing a run's approvals (bodies on the blocking pool, against the main
// database), and the settlement of every command gate of a run. The command
// gate registry is this subsystem's managed state.

#include <cstdint>
#include <string>
#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/gates/approval_commands.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/gates/run_gate_settlement.hpp"
#include "storage/database.hpp"

namespace qz::subsystems {
namespace orchestration_gates_detail {

using commands::with_main_database;

Result<orchestration::OrchestrationApproval, std::string> request_approval(
    agents::AppState& state, shell::ApplicationHandle app, orchestration::RequestOrchestrationApprovalInput input) {
  return with_main_database(state, [&](storage::Database& database) {
    return orchestration::request_orchestration_approval_body(database, app, input);
  });
}

Result<std::vector<orchestration::OrchestrationApproval>, std::string> list_approvals(agents::AppState& state,
                                                                                      const std::string& run_id) {
  return with_main_database(
      state, [&](storage::Database& database) { return orchestration::list_orchestration_approvals_body(database, run_id); });
}

boost::asio::awaitable<Result<std::uint64_t, std::string>> cancel_gates_for_run(
    orchestration::CommandGateRegistry& registry, std::string run_id) {
  co_return co_await orchestration::settle_command_gates_for_run(registry, std::move(run_id));
}

}  // namespace orchestration_gates_detail

ipc::Subsystem orchestration_gates_subsystem() {
  using ipc::arg;
  using ipc::state;
  namespace detail = orchestration_gates_detail;
  ipc::Subsystem subsystem{.name = "orchestration_gates"};
  subsystem.commands = {
      ipc::blocking_command("orchestration_request_approval", &detail::request_approval,
                            state<agents::AppState>("state"), ipc::app_handle(),
                            arg<orchestration::RequestOrchestrationApprovalInput>("input")),
      ipc::blocking_command("orchestration_list_approvals", &detail::list_approvals, state<agents::AppState>("state"),
                            arg<std::string>("runId")),
      ipc::command("cancel_orchestration_command_gates_for_run", &detail::cancel_gates_for_run,
                   state<orchestration::CommandGateRegistry>("registry"), arg<std::string>("runId")),
  };
  subsystem.state = {ipc::managed_state<orchestration::CommandGateRegistry>(16, "CommandGateRegistry")};
  return subsystem;
}

}  // namespace qz::subsystems
