// Team runs: the in-memory team registry with the worker gate that reads
// it, the Team service on the main database, and the commands that start a
// run, register it, complete it, and list the runs left unfinished. The arms
// that need only the database name the service's member.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/json/value.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "team/members/team_member_messaging.hpp"
#include "team/members/team_member_registration.hpp"
#include "team/members/team_member_roster.hpp"
#include "team/members/team_member_stop.hpp"
#include "team/members/team_native_agents.hpp"
#include "team/members/team_worker_rebuild.hpp"
#include "team/run/team_registry.hpp"
#include "team/run/team_run_controls.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/run/team_run_resume.hpp"
#include "team/run/team_run_scale.hpp"
#include "team/run/team_run_stop.hpp"
#include "team/run/team_start.hpp"
#include "team/run/team_start_rollback.hpp"
#include "team/store/team_records.hpp"
#include "team/supervision/team_binding_gate.hpp"
#include "team/team_service.hpp"
#include "team/waves/team_task_reassignment.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {

namespace {

boost::asio::awaitable<Result<team::TeamRegisterResult, std::string>> team_register_run(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::optional<std::string> run_id, std::string lead_session_id,
    std::string project_path, std::string workspace_path, std::uint32_t multiplier, std::string mode,
    std::vector<team::TeamMemberSpec> members) {
  team::TeamRegisterRequest request{
      std::move(run_id), std::move(lead_session_id), std::move(project_path), std::move(workspace_path), multiplier,
      std::move(mode),   std::move(members)};
  co_return co_await team::register_team_run(std::move(app), {write_gate, live_agents}, registry, std::move(request));
}

boost::asio::awaitable<Result<json::Value, std::string>> team_tick(shell::ApplicationHandle app,
                                                                   worktree::WorkspaceWriteGate& write_gate,
                                                                   agents::LiveAgents& live_agents,
                                                                   team::TeamRegistry& registry, std::string run_id) {
  QZ_CO_TRY_VOID(co_await team::tick_team_run(std::move(app), {write_gate, live_agents}, registry, std::move(run_id)));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<json::Value, std::string>> team_set_paused(shell::ApplicationHandle app,
                                                                         worktree::WorkspaceWriteGate& write_gate,
                                                                         agents::LiveAgents& live_agents,
                                                                         team::TeamRegistry& registry,
                                                                         std::string run_id, bool paused) {
  QZ_CO_TRY_VOID(co_await team::set_team_run_paused(std::move(app), {write_gate, live_agents}, registry,
                                                    std::move(run_id), paused));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<json::Value, std::string>> team_quota_resumed(shell::ApplicationHandle app,
                                                                            worktree::WorkspaceWriteGate& write_gate,
                                                                            agents::LiveAgents& live_agents,
                                                                            team::TeamRegistry& registry,
                                                                            std::string run_id) {
  QZ_CO_TRY_VOID(
      co_await team::resume_team_run_quota(std::move(app), {write_gate, live_agents}, registry, std::move(run_id)));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<json::Value, std::string>> team_send_to_member(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::string run_id, std::string session_id, std::string text) {
  QZ_CO_TRY_VOID(co_await team::send_team_member_message(std::move(app), {write_gate, live_agents}, registry,
                                                         std::move(run_id), std::move(session_id), std::move(text)));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<json::Value, std::string>> team_interrupt_member(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::string run_id, std::string session_id) {
  QZ_CO_TRY_VOID(co_await team::interrupt_team_member(std::move(app), {write_gate, live_agents}, registry,
                                                      std::move(run_id), std::move(session_id)));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<team::TeamStateSnapshot, std::string>> team_register_member(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::string run_id, std::string session_id, std::uint32_t slot, std::string name) {
  co_return co_await team::register_team_member(std::move(app), {write_gate, live_agents}, registry, std::move(run_id),
                                                std::move(session_id), slot, std::move(name));
}

boost::asio::awaitable<Result<json::Value, std::string>> team_reassign_task(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::string run_id, std::string task_label, std::string target_session_id) {
  QZ_CO_TRY_VOID(co_await team::reassign_team_task(std::move(app), {write_gate, live_agents}, registry,
                                                   std::move(run_id), std::move(task_label),
                                                   std::move(target_session_id)));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<json::Value, std::string>> team_stop_member(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::string run_id, std::string session_id, bool force) {
  co_return co_await team::stop_team_member(std::move(app), {write_gate, live_agents}, registry, std::move(run_id),
                                            std::move(session_id), force);
}

boost::asio::awaitable<Result<json::Value, std::string>> team_stop_all(shell::ApplicationHandle app,
                                                                       worktree::WorkspaceWriteGate& write_gate,
                                                                       agents::LiveAgents& live_agents,
                                                                       team::TeamRegistry& registry,
                                                                       std::string run_id) {
  QZ_CO_TRY_VOID(
      co_await team::stop_all_team_members(std::move(app), {write_gate, live_agents}, registry, std::move(run_id)));
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Result<team::TeamScaleResult, std::string>> team_scale(
    shell::ApplicationHandle app, worktree::WorkspaceWriteGate& write_gate, agents::LiveAgents& live_agents,
    team::TeamRegistry& registry, std::string run_id, std::uint32_t target_multiplier, bool adaptive) {
  co_return co_await team::scale_team_run(std::move(app), {write_gate, live_agents}, registry, std::move(run_id),
                                          target_multiplier, adaptive);
}

// Rebuilding a worker and resuming a run reopen stored sessions, which only
// AppState does; their supervision steps take the handed-out tables.
boost::asio::awaitable<Result<json::Value, std::string>> team_rebuild(
    shell::ApplicationHandle app, agents::AppState& state, worktree::WorkspaceWriteGate& write_gate,
    agents::LiveAgents& live_agents, team::TeamRegistry& registry, std::string run_id, std::string session_id) {
  co_return co_await team::rebuild_team_worker(std::move(app), state, {write_gate, live_agents}, registry,
                                               std::move(run_id), std::move(session_id));
}

boost::asio::awaitable<Result<team::TeamResumeResult, std::string>> team_resume(
    shell::ApplicationHandle app, agents::AppState& state, worktree::WorkspaceWriteGate& write_gate,
    agents::LiveAgents& live_agents, team::TeamRegistry& registry, std::string run_id) {
  co_return co_await team::resume_team_run(std::move(app), state, {write_gate, live_agents}, registry,
                                           std::move(run_id));
}

// The worker gate the agents ask learns the live registry, so a stale base
// stops the run and a denial's correction waits for the worker's next turn.
void install_team_worker_gate(const ipc::SetupContext& context) {
  auto* state = context.app.state().try_get<agents::AppState>();
  auto* registry = context.app.state().try_get<team::TeamRegistry>();
  if (state == nullptr || registry == nullptr) return;
  state->team_worker_gate = team::make_team_binding_gate(context.app, *registry, context.runtime);
}

}  // namespace

ipc::Subsystem team_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using team::TeamService;
  const auto service = state<TeamService>("team");
  ipc::Subsystem subsystem{.name = "team"};
  subsystem.state = {ipc::managed_state<team::TeamRegistry>(20, "TeamRegistry"),
                     ipc::managed_service<TeamService>(106, "TeamService")};
  subsystem.setup = {{15, "install_team_worker_gate", &install_team_worker_gate}};
  subsystem.commands = {
      command("team_start", &team::start_team_run, app_handle(), state<agents::AppState>("state"),
              state<team::TeamRegistry>("registry"), arg<std::string>("leadSessionId"),
              arg<std::uint32_t>("multiplier"), arg<std::string>("mode")),
      command("team_register_run", &team_register_run, app_handle(), state<worktree::WorkspaceWriteGate>("write_gate"),
              state<agents::LiveAgents>("live_agents"), state<team::TeamRegistry>("registry"),
              optional_arg<std::string>("runId"), arg<std::string>("leadSessionId"), arg<std::string>("projectPath"),
              arg<std::string>("workspacePath"), arg<std::uint32_t>("multiplier"), arg<std::string>("mode"),
              arg<std::vector<team::TeamMemberSpec>>("members")),
      command("team_complete_run", &team::TeamService::complete_run, state<team::TeamService>("service"), app_handle(),
              state<team::TeamRegistry>("registry"), state<agents::LiveAgents>("live_agents"),
              state<agents::CodexMultiAgentSessions>("multi_agent"), arg<std::string>("runId")),
      command("team_tick", &team_tick, app_handle(), state<worktree::WorkspaceWriteGate>("write_gate"),
              state<agents::LiveAgents>("live_agents"), state<team::TeamRegistry>("registry"),
              arg<std::string>("runId")),
      command("team_set_paused", &team_set_paused, app_handle(), state<worktree::WorkspaceWriteGate>("write_gate"),
              state<agents::LiveAgents>("live_agents"), state<team::TeamRegistry>("registry"),
              arg<std::string>("runId"), arg<bool>("paused")),
      command("team_quota_resumed", &team_quota_resumed, app_handle(),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId")),
      command("team_send_to_member", &team_send_to_member, app_handle(),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId"), arg<std::string>("sessionId"),
              arg<std::string>("text")),
      command("team_interrupt_member", &team_interrupt_member, app_handle(),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId"), arg<std::string>("sessionId")),
      command("team_abort_start", &team::abort_team_start, app_handle(), state<agents::AppState>("state"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId")),
      command("team_member_closed", &TeamService::close_member, service, app_handle(),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId"), arg<std::string>("sessionId")),
      command("team_set_mode", &TeamService::set_ownership_mode, service, app_handle(),
              state<team::TeamRegistry>("registry"), state<agents::LiveAgents>("live_agents"),
              arg<std::string>("runId"), arg<std::string>("mode")),
      command("team_set_native_multi_agent", &TeamService::set_native_multi_agent, service, app_handle(),
              state<team::TeamRegistry>("registry"), state<agents::LiveAgents>("live_agents"),
              state<agents::CodexMultiAgentSessions>("multi_agent"), arg<std::string>("runId"), arg<bool>("enabled")),
      command("team_set_worker_agent_restriction", &TeamService::set_worker_agent_restriction, service, app_handle(),
              state<team::TeamRegistry>("registry"), state<agents::LiveAgents>("live_agents"),
              state<agents::CodexMultiAgentSessions>("multi_agent"), arg<std::string>("runId"),
              arg<bool>("restricted")),
      command("team_register_member", &team_register_member, app_handle(),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId"), arg<std::string>("sessionId"),
              arg<std::uint32_t>("slot"), arg<std::string>("name")),
      command("team_reassign_task", &team_reassign_task, app_handle(),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId"), arg<std::string>("taskLabel"),
              arg<std::string>("targetSessionId")),
      command("team_stop_member", &team_stop_member, app_handle(), state<worktree::WorkspaceWriteGate>("write_gate"),
              state<agents::LiveAgents>("live_agents"), state<team::TeamRegistry>("registry"),
              arg<std::string>("runId"), arg<std::string>("sessionId"), arg<bool>("force")),
      command("team_rebuild", &team_rebuild, app_handle(), state<agents::AppState>("state"),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId"), arg<std::string>("sessionId")),
      command("team_scale", &team_scale, app_handle(), state<worktree::WorkspaceWriteGate>("write_gate"),
              state<agents::LiveAgents>("live_agents"), state<team::TeamRegistry>("registry"),
              arg<std::string>("runId"), arg<std::uint32_t>("targetMultiplier"), arg<bool>("adaptive")),
      command("team_resume", &team_resume, app_handle(), state<agents::AppState>("state"),
              state<worktree::WorkspaceWriteGate>("write_gate"), state<agents::LiveAgents>("live_agents"),
              state<team::TeamRegistry>("registry"), arg<std::string>("runId")),
      command("team_stop_all", &team_stop_all, app_handle(), state<worktree::WorkspaceWriteGate>("write_gate"),
              state<agents::LiveAgents>("live_agents"), state<team::TeamRegistry>("registry"),
              arg<std::string>("runId")),
      command("team_worker_session_ids", &TeamService::list_worker_session_ids, service),
      command("team_get_state", &TeamService::read_state, service, state<team::TeamRegistry>("registry"),
              arg<std::string>("runId")),
      command("team_list_turns", &TeamService::list_turns, service, arg<std::string>("runId")),
      command("team_get_p1_metrics", &TeamService::read_p1_metrics, service, arg<std::string>("runId")),
      command("team_get_p2_metrics", &TeamService::read_p2_metrics, service, arg<std::string>("runId")),
      command("team_record_economic_benchmark", &TeamService::record_benchmark, service, app_handle(),
              state<team::TeamRegistry>("registry"), arg<team::TeamEconomicBenchmarkInput>("input")),
      command("team_list_economic_benchmarks", &TeamService::list_benchmarks, service,
              arg<std::string>("workloadFingerprint")),
      command("team_recover_interrupted", &TeamService::list_interrupted_runs, service),
      command("team_run_for_lead", &TeamService::find_run_for_lead, service, arg<std::string>("leadSessionId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
