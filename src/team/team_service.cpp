#include "team/team_service.hpp"

#include <utility>

#include "storage/database.hpp"
#include "team/members/team_member_roster.hpp"
#include "team/members/team_native_agents.hpp"
#include "team/run/team_run_completion.hpp"
#include "team/run/team_run_listing.hpp"
#include "team/run/team_state_query.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

TeamService::TeamService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<std::vector<TeamRunRecord>, std::string>> TeamService::list_interrupted_runs() {
  return list_interrupted_team_runs(database_);
}

boost::asio::awaitable<Result<std::optional<TeamRunRecord>, std::string>> TeamService::find_run_for_lead(
    std::string lead_session_id) {
  return find_team_run_for_lead(database_, std::move(lead_session_id));
}

boost::asio::awaitable<Result<std::vector<std::string>, std::string>> TeamService::list_worker_session_ids() {
  auto list = [](storage::Database& db) { return storage::list_team_worker_session_ids(db); };
  return on_team_database(database_, std::move(list));
}

boost::asio::awaitable<Result<json::Value, std::string>> TeamService::read_state(TeamRegistry& registry,
                                                                                 std::string run_id) {
  return read_team_state(database_, registry, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::complete_run(
    shell::ApplicationHandle app, TeamRegistry& registry, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, std::string run_id) {
  return complete_team_run(std::move(app), database_, live_agents, multi_agent, registry, std::move(run_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::close_member(shell::ApplicationHandle app,
                                                                            TeamRegistry& registry, std::string run_id,
                                                                            std::string session_id) {
  return close_team_member(std::move(app), database_, registry, std::move(run_id), std::move(session_id));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_ownership_mode(shell::ApplicationHandle app,
                                                                                  TeamRegistry& registry,
                                                                                  agents::LiveAgents& live_agents,
                                                                                  std::string run_id,
                                                                                  std::string mode) {
  return set_team_ownership_mode(std::move(app), database_, live_agents, registry, std::move(run_id), std::move(mode));
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_native_multi_agent(
    shell::ApplicationHandle app, TeamRegistry& registry, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, std::string run_id, bool enabled) {
  return set_team_native_multi_agent(std::move(app), database_, live_agents, multi_agent, registry, std::move(run_id),
                                     enabled);
}

boost::asio::awaitable<Result<void, std::string>> TeamService::set_worker_agent_restriction(
    shell::ApplicationHandle app, TeamRegistry& registry, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, std::string run_id, bool restricted) {
  return set_team_worker_agent_restriction(std::move(app), database_, live_agents, multi_agent, registry,
                                           std::move(run_id), restricted);
}

boost::asio::awaitable<Result<std::vector<storage::TeamTurnLedgerRow>, std::string>> TeamService::list_turns(
    std::string run_id) {
  return list_team_run_turns(database_, std::move(run_id));
}

boost::asio::awaitable<Result<storage::TeamRuntimeMetrics, std::string>> TeamService::read_p1_metrics(
    std::string run_id) {
  return read_team_p1_metrics(database_, std::move(run_id));
}

boost::asio::awaitable<Result<storage::TeamAcceptanceMetrics, std::string>> TeamService::read_p2_metrics(
    std::string run_id) {
  return read_team_p2_metrics(database_, std::move(run_id));
}

boost::asio::awaitable<Result<storage::TeamEconomicBenchmarkRow, std::string>> TeamService::record_benchmark(
    shell::ApplicationHandle app, TeamRegistry& registry, TeamEconomicBenchmarkInput input) {
  return record_team_benchmark(std::move(app), database_, registry, std::move(input));
}

boost::asio::awaitable<Result<std::vector<storage::TeamEconomicBenchmarkRow>, std::string>>
TeamService::list_benchmarks(std::string workload_fingerprint) {
  return list_team_economic_benchmarks(database_, std::move(workload_fingerprint));
}

}  // namespace qz::team
