// Whole-run status changes: transition, pause, resume, cancel and the end
// of a run whose budget is exhausted. Each arm decodes, builds the lifecycle
// context and awaits its body. The run lifecycle registry (lifecycle locks,
// effect fences and the writer merges in flight) is this subsystem's managed
// state; it installs the managed-session registry at start-up, and the
// watchdog that ends runs out of duration is its start-up task.

#include <optional>
#include <string>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "orchestration/surface/budget_watchdog.hpp"
#include "orchestration/surface/run_lifecycle_bodies.hpp"
#include "sessions/session_core.hpp"

namespace qz::subsystems {
namespace orchestration_lifecycle_detail {

namespace o = orchestration;

using RunReply = boost::asio::awaitable<Result<o::OrchestrationRun, std::string>>;

RunReply transition_run(sessions::SessionCore& core, o::RunLifecycleRegistry& lifecycle, o::CommandGateRegistry& gates,
                        shell::ApplicationHandle app, o::TransitionOrchestrationRunInput input) {
  o::RunLifecycleContext context{core, lifecycle, gates, app};
  co_return co_await o::transition_run_body(context, std::move(input));
}
RunReply pause_run(sessions::SessionCore& core, o::RunLifecycleRegistry& lifecycle, o::CommandGateRegistry& gates,
                   shell::ApplicationHandle app, std::string run_id) {
  o::RunLifecycleContext context{core, lifecycle, gates, app};
  co_return co_await o::pause_run_body(context, std::move(run_id));
}
RunReply resume_run(sessions::SessionCore& core, o::RunLifecycleRegistry& lifecycle, o::CommandGateRegistry& gates,
                    shell::ApplicationHandle app, std::string run_id) {
  o::RunLifecycleContext context{core, lifecycle, gates, app};
  co_return co_await o::resume_run_body(context, std::move(run_id));
}
RunReply cancel_run(sessions::SessionCore& core, o::RunLifecycleRegistry& lifecycle, o::CommandGateRegistry& gates,
                    shell::ApplicationHandle app, std::string run_id, std::optional<std::string> reason) {
  o::RunLifecycleContext context{core, lifecycle, gates, app};
  co_return co_await o::cancel_run_body(context, std::move(run_id), std::move(reason));
}

boost::asio::awaitable<Result<o::OrchestrationRunWithSteps, std::string>> terminalize_budget(
    sessions::SessionCore& core, o::RunLifecycleRegistry& lifecycle, o::CommandGateRegistry& gates,
    shell::ApplicationHandle app, o::TerminalizeV2BudgetInput input) {
  o::RunLifecycleContext context{core, lifecycle, gates, app};
  co_return co_await o::terminalize_budget_body(context, std::move(input));
}

// The managed-session registry goes into AppState's slot, through the session
// core's door, before anything can start a session or ask for a tool decision.
void install_managed_sessions(const ipc::SetupContext& context) {
  auto* core = context.app.state().try_get<sessions::SessionCore>();
  auto* lifecycle = context.app.state().try_get<o::RunLifecycleRegistry>();
  if (core == nullptr || lifecycle == nullptr) return;
  o::managed::install_managed_sessions(*core, *lifecycle, context.runtime);
}

}  // namespace orchestration_lifecycle_detail

ipc::Subsystem orchestration_lifecycle_subsystem() {
  using ipc::arg;
  using ipc::optional_arg;
  using ipc::state;
  namespace d = orchestration_lifecycle_detail;
  namespace o = orchestration;
  const auto session_core = state<sessions::SessionCore>("sessionCore");
  const auto lifecycle = state<o::RunLifecycleRegistry>("lifecycle");
  const auto gates = state<o::CommandGateRegistry>("gates");
  ipc::Subsystem subsystem{.name = "orchestration_lifecycle"};
  subsystem.commands = {
      ipc::command("orchestration_transition_run", &d::transition_run, session_core, lifecycle, gates,
                   ipc::app_handle(), arg<o::TransitionOrchestrationRunInput>("input")),
      ipc::command("orchestration_pause_run", &d::pause_run, session_core, lifecycle, gates, ipc::app_handle(),
                   arg<std::string>("runId")),
      ipc::command("orchestration_resume_run", &d::resume_run, session_core, lifecycle, gates, ipc::app_handle(),
                   arg<std::string>("runId")),
      ipc::command("orchestration_cancel_run", &d::cancel_run, session_core, lifecycle, gates, ipc::app_handle(),
                   arg<std::string>("runId"), optional_arg<std::string>("reason")),
      ipc::command("orchestration_terminalize_budget", &d::terminalize_budget, session_core, lifecycle, gates,
                   ipc::app_handle(), arg<o::TerminalizeV2BudgetInput>("input")),
  };
  subsystem.state = {ipc::managed_state<o::RunLifecycleRegistry>("RunLifecycleRegistry")};
  subsystem.setup = {{"install_managed_sessions", &d::install_managed_sessions},
                     ipc::start_task("run_orchestration_watchdog", &o::run_orchestration_watchdog)};
  return subsystem;
}

}  // namespace qz::subsystems
