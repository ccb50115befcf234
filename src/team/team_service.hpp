#pragma once
// TeamService: what the Team commands call that needs the main database
// alone, one service registered among the managed state objects and built on
// the open main database: the unfinished runs (the recovery listing and a
// lead's own run), the worker sessions the store binds to a run, a run's
// state with its metrics and economics refreshed first, its turn ledger and
// its two metric reads, and the economic benchmark samples (a sample
// recorded, which evaluates every live run on its workload again, and the
// samples of one workload), and the completion, the roster changes and the
// native multi-agent switches, which take the live-agent and multi-agent
// tables the session core hands out. The commands that drive a live run's
// supervision take TeamSessionTables instead; only those that start, reopen
// or restore sessions (start, abort, rebuild, resume) still reach AppState.
//
// The team folder and its parts are described in README.md: `run/` the live
// run state and its registry, `supervision/`, `members/`, `waves/`,
// `economics/`, `restore/` and `store/`, Team's own tables and their SQL.
//
// What the service keeps between calls: nothing but the database. The live
// runs are the `TeamRegistry`'s, managed apart; a member that reads or
// changes them takes the registry from its caller and holds its run table
// only for the in-memory reads and writes, never across the database work.
// So the service needs no lock or strand of its own: its flows meet only in
// the database, under its own lock, and in the registry's own locks.
//
// Database work runs on the blocking pool; a job that does not complete
// answers "The database task could not be completed: ...".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/economics/team_benchmarks.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_records.hpp"
#include "team/store/team_turns.hpp"

namespace qz::agents {
class CodexMultiAgentSessions;
class LiveAgents;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

class TeamService {
 public:
  explicit TeamService(storage::Database& database);
  TeamService(const TeamService&) = delete;
  TeamService& operator=(const TeamService&) = delete;

  // The unfinished runs (running, quota-paused, draining or interrupted),
  // newest first, and the lead's newest unfinished run.
  boost::asio::awaitable<Result<std::vector<TeamRunRecord>, std::string>> list_interrupted_runs();
  boost::asio::awaitable<Result<std::optional<TeamRunRecord>, std::string>> find_run_for_lead(
      std::string lead_session_id);
  // Every session bound as a Team worker, of any run.
  boost::asio::awaitable<Result<std::vector<std::string>, std::string>> list_worker_session_ids();

  // The run's state, or null when it is not live; a run with a row is
  // refreshed first, so one with a row but no live entry answers with the
  // economics refresh's text.
  boost::asio::awaitable<Result<json::Value, std::string>> read_state(TeamRegistry& registry, std::string run_id);
  // By start time, then id: "Unknown Team run {id}" without a run row.
  boost::asio::awaitable<Result<std::vector<storage::TeamTurnLedgerRow>, std::string>> list_turns(std::string run_id);
  // At the current time; an unknown run fails on the metrics' first read.
  boost::asio::awaitable<Result<storage::TeamRuntimeMetrics, std::string>> read_p1_metrics(std::string run_id);
  boost::asio::awaitable<Result<storage::TeamAcceptanceMetrics, std::string>> read_p2_metrics(std::string run_id);

  // The sample checked and stored, then every live run on its workload
  // evaluated again and its state sent on `app` as "team:state"; a run whose
  // refresh fails ends the call, the sample and the runs before it kept.
  boost::asio::awaitable<Result<storage::TeamEconomicBenchmarkRow, std::string>> record_benchmark(
      shell::ApplicationHandle app, TeamRegistry& registry, TeamEconomicBenchmarkInput input);
  // "Team benchmark workload fingerprint cannot be empty" for a blank one.
  boost::asio::awaitable<Result<std::vector<storage::TeamEconomicBenchmarkRow>, std::string>> list_benchmarks(
      std::string workload_fingerprint);

  // A live run ended normally (see run/team_run_completion.hpp): the lead's
  // agent is found in `live_agents`, its native multi-agent switch is kept
  // in `multi_agent`.
  boost::asio::awaitable<Result<void, std::string>> complete_run(shell::ApplicationHandle app, TeamRegistry& registry,
                                                                 agents::LiveAgents& live_agents,
                                                                 agents::CodexMultiAgentSessions& multi_agent,
                                                                 std::string run_id);

  // The roster changes (see members/team_member_roster.hpp): a closed
  // worker leaves the run; the ownership mode asks every worker's agent in
  // `live_agents` for its policy.
  boost::asio::awaitable<Result<void, std::string>> close_member(shell::ApplicationHandle app, TeamRegistry& registry,
                                                                 std::string run_id, std::string session_id);
  boost::asio::awaitable<Result<void, std::string>> set_ownership_mode(shell::ApplicationHandle app,
                                                                       TeamRegistry& registry,
                                                                       agents::LiveAgents& live_agents,
                                                                       std::string run_id, std::string mode);

  // The members' native multi-agent switches (see
  // members/team_native_agents.hpp), kept in `multi_agent`.
  boost::asio::awaitable<Result<void, std::string>> set_native_multi_agent(shell::ApplicationHandle app,
                                                                           TeamRegistry& registry,
                                                                           agents::LiveAgents& live_agents,
                                                                           agents::CodexMultiAgentSessions& multi_agent,
                                                                           std::string run_id, bool enabled);
  boost::asio::awaitable<Result<void, std::string>> set_worker_agent_restriction(
      shell::ApplicationHandle app, TeamRegistry& registry, agents::LiveAgents& live_agents,
      agents::CodexMultiAgentSessions& multi_agent, std::string run_id, bool restricted);

 private:
  storage::Database& database_;
};

}  // namespace qz::team
