/*
 * Turns each public call on the service into a call of a free function of the run flows, choosing
 * which of the parts held here that flow gets. Apart from the worker-id listing, which builds its
 * own database job, a method passes its arguments on and returns the flow's awaitable, so results
 * and error texts reach the caller as the flow made them. No method is a coroutine itself: it has
 * already returned when the caller awaits the answer. No method assigns a member after
 * construction, and no order between calls is enforced here; a flow that depends on one has to
 * check it itself.
 */
#include "team/team_service.hpp"

#include <utility>

#include "storage/database.hpp"
#include "team/run/team_member_messaging.hpp"
#include "team/run/team_member_registration.hpp"
#include "team/run/team_member_roster.hpp"
#include "team/run/team_member_stop.hpp"
#include "team/run/team_native_agents.hpp"
#include "team/run/team_run_completion.hpp"
#include "team/run/team_run_controls.hpp"
#include "team/run/team_run_listing.hpp"
#include "team/run/team_run_stop.hpp"
#include "team/run/team_start_rollback.hpp"
#include "team/run/team_state_query.hpp"
#include "team/run/team_task_reassignment.hpp"
#include "team/run/team_worker_rebuild.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

// The database, the registry and the multi-agent table are bound as references, so they must
// outlive the service. `parts` is the constructor's own copy, which is why the session core can be
// moved out of it. Members are initialised in the order the class declares them, whatever the
// order written here.
TeamService::TeamService(TeamServiceParts parts)
    : database_(parts.database),
      registry_(parts.registry),
      tables_(parts.tables),
      multi_agent_(parts.multi_agent),
      sessions_(std::move(parts.sessions)) {}

boost::asio::awaitable<Result<TeamStartResult, std::string>> TeamService::start_run(shell::ApplicationHandle app,
                                                                                    std::string lead_session_id,
                                                                                    std::uint32_t multiplier,
                                                                                    std::string mode) {
  // The flow is called unqualified, as elsewhere in this class. That works because the members'
  // names differ from the free functions'; a member named `start_team_run` would hide the function
  // and this call would no longer find it. `mode` goes on as plain text, unchecked here.
  return start_team_run(std::move(app), sessions_, registry_, std::move(lead_session_id), multiplier, std::move(mode));
}

boost::asio::awaitable<Result<TeamRegisterResult, std::string>> TeamService::register_run(
    shell::ApplicationHandle app, std::optional<std::string> run_id, std::string lead_session_id,
    std::string project_path, std::string workspace_path, std::uint32_t multiplier, std::string mode,
    std::vector<TeamMemberSpec> members) {
  // The initialiser is positional, so the values must stay in the order in which
  // `TeamRegisterRequest` takes them. The two paths are both strings: swapping them would still
  // compile and would register the run with its project and workspace exchanged. An absent
  // `run_id` is passed on as absent; no id is made up here.
  TeamRegisterRequest request{
      std::move(run_id), std::move(lead_session_id), std::move(project_path), std::move(workspace_path), multiplier,
      std::move(mode),   std::move(members)};
  return register_team_run(std::move(app), tables_, registry_, std::move(request));
}

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> TeamService::abort_start(
    shell::ApplicationHandle app, std::string run_id) {
  // Works through the whole session core, as the start does, and is not given the session tables.
  // On success the caller gets a session record back, not just an empty result.
  return abort_team_start(std::move(app), sessions_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::tick(shell::ApplicationHandle app, std::string run_id) {
  return tick_team_run(std::move(app), tables_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_paused(shell::ApplicationHandle app,
                                                                          std::string run_id, bool paused) {
  // Pausing and unpausing share this one path; `paused` is the wanted state, not a toggle, so the
  // caller need not know the current one.
  return set_team_run_paused(std::move(app), tables_, registry_, std::move(run_id), paused);
}

boost::asio::awaitable<Result<void, std::string>> TeamService::resume_quota(shell::ApplicationHandle app,
                                                                            std::string run_id) {
  return resume_team_run_quota(std::move(app), tables_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::send_to_member(shell::ApplicationHandle app,
                                                                              std::string run_id,
                                                                              std::string session_id,
                                                                              std::string text) {
  // Run id, session id and text are all strings, so the compiler cannot catch a swapped pair; keep
  // the run first, then the member, then the text.
  return send_team_member_message(std::move(app), tables_, registry_, std::move(run_id), std::move(session_id),
                                  std::move(text));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::interrupt_member(shell::ApplicationHandle app,
                                                                                std::string run_id,
                                                                                std::string session_id) {
  return interrupt_team_member(std::move(app), tables_, registry_, std::move(run_id), std::move(session_id));
}

boost::asio::awaitable<Result<TeamStateSnapshot, std::string>> TeamService::register_member(
    shell::ApplicationHandle app, std::string run_id, std::string session_id, std::uint32_t slot, std::string name) {
  return register_team_member(std::move(app), tables_, registry_, std::move(run_id), std::move(session_id), slot,
                              std::move(name));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::reassign_task(shell::ApplicationHandle app,
                                                                             std::string run_id,
                                                                             std::string task_label,
                                                                             std::string target_session_id) {
  // The label names the task and the session id names the worker that is to receive it. The worker
  // holding the task now is not a parameter, so the flow has to find it from the run.
  return reassign_team_task(std::move(app), tables_, registry_, std::move(run_id), std::move(task_label),
                            std::move(target_session_id));
}

boost::asio::awaitable<Result<json::Value, std::string>> TeamService::stop_member(shell::ApplicationHandle app,
                                                                                  std::string run_id,
                                                                                  std::string session_id,
                                                                                  bool force) {
  // `force` is handed on untouched, and the answer is a JSON value built by the flow, unlike
  // `stop_all`, which reports only success or an error text.
  return stop_team_member(std::move(app), tables_, registry_, std::move(run_id), std::move(session_id), force);
}

boost::asio::awaitable<Result<void, std::string>> TeamService::stop_all(shell::ApplicationHandle app,
                                                                        std::string run_id) {
  return stop_all_team_members(std::move(app), tables_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<TeamScaleResult, std::string>> TeamService::scale(shell::ApplicationHandle app,
                                                                                std::string run_id,
                                                                                std::uint32_t target_multiplier,
                                                                                bool adaptive) {
  // `target_multiplier` is the wanted multiplier itself, not a change to the present one, and it
  // is not range-checked here.
  return scale_team_run(std::move(app), tables_, registry_, std::move(run_id), target_multiplier, adaptive);
}

boost::asio::awaitable<Result<json::Value, std::string>> TeamService::rebuild_worker(shell::ApplicationHandle app,
                                                                                     std::string run_id,
                                                                                     std::string session_id) {
  // Only the `sessions` part of the session core is passed, where `start_run` and `abort_start`
  // hand over the whole of it. The tables go along as well, since the worker belongs to a run that
  // is supervised through them.
  return rebuild_team_worker(std::move(app), sessions_.sessions, tables_, registry_, std::move(run_id),
                             std::move(session_id));
}

boost::asio::awaitable<Result<TeamResumeResult, std::string>> TeamService::resume_run(shell::ApplicationHandle app,
                                                                                      std::string run_id) {
  return resume_team_run(std::move(app), sessions_.sessions, tables_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<std::vector<TeamRunRecord>, std::string>> TeamService::list_interrupted_runs() {
  // Takes the database alone, so the answer comes from stored run rows and the registry's live
  // entries are not consulted.
  return list_interrupted_team_runs(database_);
}

boost::asio::awaitable<Result<std::optional<TeamRunRecord>, std::string>> TeamService::find_run_for_lead(
    std::string lead_session_id) {
  // The answer has two layers: an error text when the lookup fails, and an empty optional inside a
  // success when the lead has no such run. Callers must test both.
  return find_team_run_for_lead(database_, std::move(lead_session_id));
}

boost::asio::awaitable<Result<std::vector<std::string>, std::string>> TeamService::list_worker_session_ids() {
  // The job captures nothing and receives the database as its argument, so it holds no pointer
  // into the service while it runs on the blocking pool. A capture added here would have to stay
  // valid until the job ends.
  auto list = [](storage::Database& db) { return team::list_team_worker_session_ids(db); };
  return on_team_database(database_, std::move(list));
}

boost::asio::awaitable<Result<json::Value, std::string>> TeamService::read_state(std::string run_id) {
  // Needs both sources: the database for the run's row and the registry for its live entry.
  // Neither alone can tell a run that is not live from one that is unknown.
  return read_team_state(database_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::complete_run(shell::ApplicationHandle app,
                                                                            std::string run_id) {
  // Of the session tables only the live-agent table is passed, next to the database and the
  // multi-agent table, so a change that needs another table has to widen this call.
  return complete_team_run(std::move(app), database_, tables_.live_agents, multi_agent_, registry_, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::close_member(shell::ApplicationHandle app,
                                                                            std::string run_id,
                                                                            std::string session_id) {
  // Gets the database and the registry but neither the session tables nor a `force` flag, in
  // contrast to `stop_member`; the two are separate commands, and neither calls the other here.
  return close_team_member(std::move(app), database_, registry_, std::move(run_id), std::move(session_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_ownership_mode(shell::ApplicationHandle app,
                                                                                  std::string run_id,
                                                                                  std::string mode) {
  // The mode is still unparsed text at this point, so an unknown name can only be refused further
  // down, as an error text.
  return set_team_ownership_mode(std::move(app), database_, tables_.live_agents, registry_, std::move(run_id),
                                 std::move(mode));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_native_multi_agent(shell::ApplicationHandle app,
                                                                                      std::string run_id,
                                                                                      bool enabled) {
  return set_team_native_multi_agent(std::move(app), database_, tables_.live_agents, multi_agent_, registry_,
                                     std::move(run_id), enabled);
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_worker_agent_restriction(
    shell::ApplicationHandle app, std::string run_id, bool restricted) {
  // The flag goes through without being inverted: true asks for the restriction, whereas true in
  // `set_native_multi_agent` asks for the feature. Take care when mapping one setting to the
  // other.
  return set_team_worker_agent_restriction(std::move(app), database_, tables_.live_agents, multi_agent_, registry_,
                                           std::move(run_id), restricted);
}

boost::asio::awaitable<Result<std::vector<team::TeamTurnLedgerRow>, std::string>> TeamService::list_turns(
    std::string run_id) {
  return list_team_run_turns(database_, std::move(run_id));
}

boost::asio::awaitable<Result<team::TeamRuntimeMetrics, std::string>> TeamService::read_p1_metrics(
    std::string run_id) {
  return read_team_p1_metrics(database_, std::move(run_id));
}

boost::asio::awaitable<Result<team::TeamAcceptanceMetrics, std::string>> TeamService::read_p2_metrics(
    std::string run_id) {
  // This and `read_p1_metrics` are separate reads with nothing holding the run still between them,
  // so figures from the two may describe different moments of a run that is still working.
  return read_team_p2_metrics(database_, std::move(run_id));
}

boost::asio::awaitable<Result<team::TeamEconomicBenchmarkRow, std::string>> TeamService::record_benchmark(
    shell::ApplicationHandle app, TeamEconomicBenchmarkInput input) {
  return record_team_benchmark(std::move(app), database_, registry_, std::move(input));
}

boost::asio::awaitable<Result<std::vector<team::TeamEconomicBenchmarkRow>, std::string>>
TeamService::list_benchmarks(std::string workload_fingerprint) {
  // Only the database is passed, so listing samples does not evaluate live runs again, as
  // recording one does.
  return list_team_economic_benchmarks(database_, std::move(workload_fingerprint));
}

}  // namespace qz::team
