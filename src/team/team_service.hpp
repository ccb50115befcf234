#pragma once
// TeamService: the one object every Team command calls, registered among the
// managed state objects once the session core's tables and the registry are
// there. It is built on what the Team flows need and holds nothing else: the
// main database, the live-run registry, the workspace write gate and the
// live-agent table (together the `TeamSessionTables` a live run's supervision
// takes), the Codex multi-agent switches, and the session core's door with
// the project-context engine (`TeamSessionCore`) for the flows that start,
// reopen or restore sessions (start and its abort, a worker's rebuild,
// resume), which restart agents through the session core.
//
// The team folder and its parts are described in README.md: `state/` the
// live run state and its registry, `economics/`, `members/`, `admission/`,
// `waves/`, `restore/`, `supervision/` and `run/` the run flows, over
// `store/`, Team's own tables and their SQL.
//
// What the service keeps between calls: nothing of its own. The live runs
// are the `TeamRegistry`'s, managed apart; a member holds the registry's run
// table only for the in-memory reads and writes, never across database work
// but where `state/team_registry.hpp` says: turn admission keeps it across
// its control-row and ledger writes, so the cap check, the slot and the
// durable row are one step; an admission fence across its control-row write,
// and a run's completion across its admission close (`open_completion`), so
// the turns each lists are the live ones. Each takes only the database under
// it.
// So the service needs no lock or strand of its own: its flows meet only in
// the database, under its own lock, and in the registry's own locks.
//
// Database work runs on the blocking pool; a job that does not complete
// answers "The database task could not be completed: ...".

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/session_record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/economics/team_benchmarks.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/members/team_session_core.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/run/team_run_resume.hpp"
#include "team/run/team_run_scale.hpp"
#include "team/run/team_start.hpp"
#include "team/state/team_session_tables.hpp"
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

// What the service is built on: every part registered before it and alive
// as long as the process.
struct TeamServiceParts {
  storage::Database& database;
  TeamRegistry& registry;
  TeamSessionTables tables;
  agents::CodexMultiAgentSessions& multi_agent;
  TeamSessionCore sessions;
};

class TeamService {
 public:
  explicit TeamService(TeamServiceParts parts);
  TeamService(const TeamService&) = delete;
  TeamService& operator=(const TeamService&) = delete;

  // The live-run registry, for the session flows that admit a member's turn
  // into its run (a prompt, a question's answer, an OpenCode orchestration
  // turn): the session arms reach it through the service.
  TeamRegistry& registry() { return registry_; }

  // Starting a run from a lead's session (see run/team_start.hpp), its
  // registration, and the abort of a start that did not finish (see
  // run/team_start_rollback.hpp).
  boost::asio::awaitable<Result<TeamStartResult, std::string>> start_run(shell::ApplicationHandle app,
                                                                         std::string lead_session_id,
                                                                         std::uint32_t multiplier, std::string mode);
  boost::asio::awaitable<Result<TeamRegisterResult, std::string>> register_run(
      shell::ApplicationHandle app, std::optional<std::string> run_id, std::string lead_session_id,
      std::string project_path, std::string workspace_path, std::uint32_t multiplier, std::string mode,
      std::vector<TeamMemberSpec> members);
  boost::asio::awaitable<Result<agents::SessionRecord, std::string>> abort_start(shell::ApplicationHandle app,
                                                                                std::string run_id);

  // The run controls (see run/team_run_controls.hpp): the coordinator's
  // tick, the user's pause and unpause, the budget reopened after a quota.
  boost::asio::awaitable<Result<void, std::string>> tick(shell::ApplicationHandle app, std::string run_id);
  boost::asio::awaitable<Result<void, std::string>> set_paused(shell::ApplicationHandle app, std::string run_id,
                                                               bool paused);
  boost::asio::awaitable<Result<void, std::string>> resume_quota(shell::ApplicationHandle app, std::string run_id);

  // The member commands (see run/team_member_messaging.hpp,
  // run/team_member_registration.hpp, run/team_task_reassignment.hpp and
  // run/team_member_stop.hpp).
  boost::asio::awaitable<Result<void, std::string>> send_to_member(shell::ApplicationHandle app, std::string run_id,
                                                                   std::string session_id, std::string text);
  boost::asio::awaitable<Result<void, std::string>> interrupt_member(shell::ApplicationHandle app, std::string run_id,
                                                                     std::string session_id);
  boost::asio::awaitable<Result<TeamStateSnapshot, std::string>> register_member(shell::ApplicationHandle app,
                                                                                 std::string run_id,
                                                                                 std::string session_id,
                                                                                 std::uint32_t slot, std::string name);
  boost::asio::awaitable<Result<void, std::string>> reassign_task(shell::ApplicationHandle app, std::string run_id,
                                                                  std::string task_label,
                                                                  std::string target_session_id);
  boost::asio::awaitable<Result<json::Value, std::string>> stop_member(shell::ApplicationHandle app,
                                                                       std::string run_id, std::string session_id,
                                                                       bool force);

  // Stopping every member, scaling the worker count, a worker's rebuild and
  // a run's resume (see run/team_run_stop.hpp, run/team_run_scale.hpp,
  // run/team_worker_rebuild.hpp and run/team_run_resume.hpp).
  boost::asio::awaitable<Result<void, std::string>> stop_all(shell::ApplicationHandle app, std::string run_id);
  boost::asio::awaitable<Result<TeamScaleResult, std::string>> scale(shell::ApplicationHandle app, std::string run_id,
                                                                     std::uint32_t target_multiplier, bool adaptive);
  boost::asio::awaitable<Result<json::Value, std::string>> rebuild_worker(shell::ApplicationHandle app,
                                                                          std::string run_id, std::string session_id);
  boost::asio::awaitable<Result<TeamResumeResult, std::string>> resume_run(shell::ApplicationHandle app,
                                                                           std::string run_id);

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
  boost::asio::awaitable<Result<json::Value, std::string>> read_state(std::string run_id);
  // By start time, then id: "Unknown Team run {id}" without a run row.
  boost::asio::awaitable<Result<std::vector<team::TeamTurnLedgerRow>, std::string>> list_turns(std::string run_id);
  // At the current time; an unknown run fails on the metrics' first read.
  boost::asio::awaitable<Result<team::TeamRuntimeMetrics, std::string>> read_p1_metrics(std::string run_id);
  boost::asio::awaitable<Result<team::TeamAcceptanceMetrics, std::string>> read_p2_metrics(std::string run_id);

  // The sample checked and stored, then every live run on its workload
  // evaluated again and its state sent on `app` as "team:state"; a run whose
  // refresh fails ends the call, the sample and the runs before it kept.
  boost::asio::awaitable<Result<team::TeamEconomicBenchmarkRow, std::string>> record_benchmark(
      shell::ApplicationHandle app, TeamEconomicBenchmarkInput input);
  // "Team benchmark workload fingerprint cannot be empty" for a blank one.
  boost::asio::awaitable<Result<std::vector<team::TeamEconomicBenchmarkRow>, std::string>> list_benchmarks(
      std::string workload_fingerprint);

  // A live run ended normally (see run/team_run_completion.hpp): the lead's
  // agent is found in the live-agent table, its native multi-agent switch
  // is kept in the multi-agent table.
  boost::asio::awaitable<Result<void, std::string>> complete_run(shell::ApplicationHandle app, std::string run_id);

  // The roster changes (see run/team_member_roster.hpp): a closed
  // worker leaves the run; the ownership mode asks every worker's agent for
  // its policy.
  boost::asio::awaitable<Result<void, std::string>> close_member(shell::ApplicationHandle app, std::string run_id,
                                                                 std::string session_id);
  boost::asio::awaitable<Result<void, std::string>> set_ownership_mode(shell::ApplicationHandle app,
                                                                       std::string run_id, std::string mode);

  // The members' native multi-agent switches (see
  // run/team_native_agents.hpp), kept in the multi-agent table.
  boost::asio::awaitable<Result<void, std::string>> set_native_multi_agent(shell::ApplicationHandle app,
                                                                           std::string run_id, bool enabled);
  boost::asio::awaitable<Result<void, std::string>> set_worker_agent_restriction(shell::ApplicationHandle app,
                                                                                 std::string run_id, bool restricted);

 private:
  storage::Database& database_;
  TeamRegistry& registry_;
  TeamSessionTables tables_;
  agents::CodexMultiAgentSessions& multi_agent_;
  TeamSessionCore sessions_;
};

}  // namespace qz::team
