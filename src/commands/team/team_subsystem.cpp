// Team runs: the in-memory team registry with the worker gate that reads
// it, and the Team service every Team command calls, built on the main
// database, the registry, the session core's tables and its door.

#include <memory>

#include "agents/app_state.hpp"
#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/panic/panic.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "sessions/session_core.hpp"
#include "team/admission/team_binding_gate.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_records.hpp"
#include "team/team_service.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {

namespace {

// A part the service is built on, registered before it as its needs say.
template <class T>
T& registered_before_team_service(const shell::ManagedStateRegistry& registry) {
  T* part = registry.try_get<T>();
  // A miss means the needs listed for TeamService and the lookups in its builder no longer agree.
  // Stopping here keeps a null from being dereferenced on the next line.
  if (part == nullptr) QZ_PANIC("TeamService is registered before a part it is built on");
  return *part;
}

// The project-context engine as the registry holds it: it lives as long as
// the registry, so the handle needs no owner of its own. Null without one.
std::shared_ptr<project_context::PromptContextEngine> context_engine(const shell::ManagedStateRegistry& registry) {
  // This is the aliasing constructor with an empty owner: the result points at the engine but
  // counts no references and deletes nothing. Copies therefore do not keep the engine alive, and
  // none may be used after the registry is gone. If the lookup finds nothing, the handle compares
  // equal to null, so the engine, unlike the other parts, may be missing without a panic.
  return {std::shared_ptr<void>(), registry.try_get<project_context::PromptContextEngine>()};
}

// Runs as the builder of the TeamService state entry, once the needs named there are registered.
// It collects the parts, builds the service from them and hands it to the registry as a shared
// pointer.
void manage_team_service(const ipc::StateContext& context) {
  // A const view of the same registry: the lookups only read it, and the one change is the manage
  // call below.
  const shell::ManagedStateRegistry& parts = context.registry;
  // The parts are looked up while the argument is being built, so a missing one panics before
  // manage is reached and no half-built service is registered. A part added here through
  // registered_before_team_service also needs its name in the needs list of team_subsystem, or it
  // may not exist yet when this runs.
  context.registry.manage(std::make_shared<team::TeamService>(team::TeamServiceParts{
      .database = context.database,
      .registry = registered_before_team_service<team::TeamRegistry>(parts),
      .tables = {registered_before_team_service<worktree::WorkspaceWriteGate>(parts),
                 registered_before_team_service<agents::LiveAgents>(parts)},
      .multi_agent = registered_before_team_service<agents::CodexMultiAgentSessions>(parts),
      .sessions = {registered_before_team_service<sessions::SessionCore>(parts), context_engine(parts)}}));
}

// The worker gate the agents ask learns the live registry, so a stale base
// stops the run and a denial's correction waits for the worker's next turn.
void install_team_worker_gate(const ipc::SetupContext& context) {
  // Both lookups happen in the setup step, through the application handle rather than a state
  // context.
  auto* state = context.app.state().try_get<agents::AppState>();
  auto* registry = context.app.state().try_get<team::TeamRegistry>();
  // Unlike the service's builder, this step does not panic: if either part is missing, it returns
  // and team_worker_gate keeps its earlier value.
  if (state == nullptr || registry == nullptr) return;
  // The gate is built from the team registry, AppState's own database and the runtime of the setup
  // context. Storing it in AppState lets the agents ask it there without depending on the team
  // registry themselves.
  state->team_worker_gate = team::make_team_binding_gate(context.app, *registry, state->database, context.runtime);
}

}  // namespace

// Only describes the subsystem: the builder and the setup step are stored as function pointers and
// do not run here.
ipc::Subsystem team_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using team::TeamService;
  // The TeamService binding comes first in every command below and supplies the object the method
  // is called on.
  const auto service = state<TeamService>("team");
  ipc::Subsystem subsystem{.name = "team"};
  // The needs are plain strings, so the compiler does not check them against the types the builder
  // looks up. TeamRegistry comes from the entry just before; the main database reaches the builder
  // as context.database. The next four names match the remaining required lookups, and
  // PromptContextEngine matches the optional one.
  subsystem.state = {ipc::managed_state<team::TeamRegistry>("TeamRegistry"),
                     {"TeamService",
                      {ipc::kMainDatabase, "TeamRegistry", "WorkspaceWriteGate", "LiveAgents",
                       "CodexMultiAgentSessions", "SessionCore", "PromptContextEngine"},
                      &manage_team_service}};
  // This step needs the TeamRegistry entry above and an AppState that this subsystem does not
  // register.
  subsystem.setup = {{"install_team_worker_gate", &install_team_worker_gate}};
  // Descriptors follow the method's parameter order. For team_scale, the service is the object,
  // then come the app handle, runId, targetMultiplier as an unsigned 32-bit number and adaptive as
  // a bool. Queries such as team_get_state and team_list_turns get no app handle, while commands
  // that act on a run, such as team_tick, do. The runId is optional only in team_register_run; the
  // other commands that take one require it.
  subsystem.commands = {
      command("team_start", &TeamService::start_run, service, app_handle(), arg<std::string>("leadSessionId"),
              arg<std::uint32_t>("multiplier"), arg<std::string>("mode")),
      command("team_register_run", &TeamService::register_run, service, app_handle(),
              optional_arg<std::string>("runId"), arg<std::string>("leadSessionId"), arg<std::string>("projectPath"),
              arg<std::string>("workspacePath"), arg<std::uint32_t>("multiplier"), arg<std::string>("mode"),
              arg<std::vector<team::TeamMemberSpec>>("members")),
      command("team_complete_run", &TeamService::complete_run, service, app_handle(), arg<std::string>("runId")),
      command("team_tick", &TeamService::tick, service, app_handle(), arg<std::string>("runId")),
      command("team_set_paused", &TeamService::set_paused, service, app_handle(), arg<std::string>("runId"),
              arg<bool>("paused")),
      command("team_quota_resumed", &TeamService::resume_quota, service, app_handle(), arg<std::string>("runId")),
      command("team_send_to_member", &TeamService::send_to_member, service, app_handle(), arg<std::string>("runId"),
              arg<std::string>("sessionId"), arg<std::string>("text")),
      command("team_interrupt_member", &TeamService::interrupt_member, service, app_handle(),
              arg<std::string>("runId"), arg<std::string>("sessionId")),
      command("team_abort_start", &TeamService::abort_start, service, app_handle(), arg<std::string>("runId")),
      command("team_member_closed", &TeamService::close_member, service, app_handle(), arg<std::string>("runId"),
              arg<std::string>("sessionId")),
      command("team_set_mode", &TeamService::set_ownership_mode, service, app_handle(), arg<std::string>("runId"),
              arg<std::string>("mode")),
      command("team_set_native_multi_agent", &TeamService::set_native_multi_agent, service, app_handle(),
              arg<std::string>("runId"), arg<bool>("enabled")),
      command("team_set_worker_agent_restriction", &TeamService::set_worker_agent_restriction, service, app_handle(),
              arg<std::string>("runId"), arg<bool>("restricted")),
      command("team_register_member", &TeamService::register_member, service, app_handle(),
              arg<std::string>("runId"), arg<std::string>("sessionId"), arg<std::uint32_t>("slot"),
              arg<std::string>("name")),
      command("team_reassign_task", &TeamService::reassign_task, service, app_handle(), arg<std::string>("runId"),
              arg<std::string>("taskLabel"), arg<std::string>("targetSessionId")),
      command("team_stop_member", &TeamService::stop_member, service, app_handle(), arg<std::string>("runId"),
              arg<std::string>("sessionId"), arg<bool>("force")),
      command("team_rebuild", &TeamService::rebuild_worker, service, app_handle(), arg<std::string>("runId"),
              arg<std::string>("sessionId")),
      command("team_scale", &TeamService::scale, service, app_handle(), arg<std::string>("runId"),
              arg<std::uint32_t>("targetMultiplier"), arg<bool>("adaptive")),
      command("team_resume", &TeamService::resume_run, service, app_handle(), arg<std::string>("runId")),
      command("team_stop_all", &TeamService::stop_all, service, app_handle(), arg<std::string>("runId")),
      command("team_worker_session_ids", &TeamService::list_worker_session_ids, service),
      command("team_get_state", &TeamService::read_state, service, arg<std::string>("runId")),
      command("team_list_turns", &TeamService::list_turns, service, arg<std::string>("runId")),
      command("team_get_p1_metrics", &TeamService::read_p1_metrics, service, arg<std::string>("runId")),
      command("team_get_p2_metrics", &TeamService::read_p2_metrics, service, arg<std::string>("runId")),
      command("team_record_economic_benchmark", &TeamService::record_benchmark, service, app_handle(),
              arg<team::TeamEconomicBenchmarkInput>("input")),
      command("team_list_economic_benchmarks", &TeamService::list_benchmarks, service,
              arg<std::string>("workloadFingerprint")),
      command("team_recover_interrupted", &TeamService::list_interrupted_runs, service),
      command("team_run_for_lead", &TeamService::find_run_for_lead, service, arg<std::string>("leadSessionId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
