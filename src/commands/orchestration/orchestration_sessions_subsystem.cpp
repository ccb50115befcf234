// A run step's managed agent sessions: binding an admitted session's
// checkout to its attempt, and cancelling every managed session of a run.
// The registry is AppState's; the bodies live in orchestration/managed.

#include <memory>
#include <string>

#include "agents/claude_code/session/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/managed/run_session_cancellation.hpp"
#include "orchestration/managed/workspace_binding.hpp"

// g++ 12 misreports the coroutine frames' sized delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::subsystems {
namespace orchestration_sessions_detail {

namespace m = orchestration::managed;

Result<std::shared_ptr<m::ManagedSessionRegistry>, std::string> registry_of(agents::AppState& state) {
  auto registry = std::dynamic_pointer_cast<m::ManagedSessionRegistry>(state.orchestration_sessions);
  if (!registry) return fail(std::string(m::kRegistryUnavailable));
  return registry;
}

Result<orchestration::OrchestrationStepAttempt, std::string> bind_workspace(agents::AppState& state,
                                                                             m::BindAdmittedStepWorkspaceInput input) {
  QZ_TRY(auto registry, registry_of(state));
  return commands::with_main_database(
      state, [&](storage::Database& db) { return m::bind_admitted_step_workspace(*registry, db, input); });
}

boost::asio::awaitable<Result<void, std::string>> cancel_run_sessions(agents::AppState& state, std::string run_id) {
  auto failure = co_await m::cancel_run_managed_sessions(state, std::move(run_id));
  if (failure) co_return fail(std::move(*failure));
  co_return Result<void, std::string>{};
}

}  // namespace orchestration_sessions_detail

ipc::Subsystem orchestration_sessions_subsystem() {
  using ipc::arg;
  using ipc::state;
  namespace d = orchestration_sessions_detail;
  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "orchestration_sessions"};
  subsystem.commands = {
      ipc::blocking_command("orchestration_bind_admitted_step_workspace", &d::bind_workspace, app_state,
                            arg<orchestration::managed::BindAdmittedStepWorkspaceInput>("input")),
      ipc::command("cancel_orchestration_agent_sessions_for_run", &d::cancel_run_sessions, app_state,
                   arg<std::string>("runId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems

#pragma GCC diagnostic pop
