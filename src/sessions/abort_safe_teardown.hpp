#pragma once
// Abort-safe teardown: the one way an agent process is stopped before what it
// may still write (its workspace, a repository, its session id) is touched.
//
// The work that must finish runs in tasks of its own: the agent's stop on the
// async runtime (a task spawned on the caller's executor, never bound to the
// caller's cancellation) and the absence proof on the blocking pool. A caller
// that is dropped or aborted half-way cancels neither; the session's entry in
// AppState::live_agents then stays registered, so a later call repeats the
// stop and the proof. The entry is removed only after both succeeded and only
// while it still names the same process generation: a replacement registered
// meanwhile is never removed by the older teardown.
//
// None of these takes the session's lifecycle claim or the worktree lifecycle
// lock: callers that need them take them first and hold them across the call.
// The live_agents lock is held only to read the entry and to remove it, never
// across the stop or the proof.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "agents/agent_session.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// A process-absence proof: synchronous (it runs on the blocking pool), from
// the session id to success or the failure text, which the teardown returns
// unchanged.
using ProcessAbsenceProof = std::function<Result<void, std::string>(const std::string& session_id)>;

// The proof every caller passes: no durable process-ownership record bound
// to the session names a process that is alive or whose absence cannot be
// verified. Failure: the ownership check's display text. Blocking.
Result<void, std::string> prove_session_process_absent(const std::string& session_id);

// The same, then no process that may have come from the session still uses
// its workspace (agents/process/workspace_users.hpp): an orphan this
// instance adopted or a marked tree that is not another session's, found by
// its working directory or an open file. Failure: "workspace {path} is
// still used by process {pid} (its {use})". Blocking.
Result<void, std::string> prove_session_process_absent_in(const std::string& session_id, const std::string& workspace);

// Both proofs for the session's agent alone, as a close asks them before it
// stops the session's language servers, builds and terminals (which it then
// proves on their own): the records and trees of those kinds do not count.
Result<void, std::string> prove_session_agent_absent(const std::string& session_id);
Result<void, std::string> prove_session_agent_absent_in(const std::string& session_id, const std::string& workspace);

// Stops the agent of a session registered in state.live_agents, proves its
// absence with `proof`, then removes the entry. True: this call removed the
// entry; false: there was no entry at the start (nothing runs) or none at the
// end (someone else removed it). Failures, the entry kept registered:
//   "Session {id} cannot prepare abort-safe shutdown: {agent error}"
//   "Abort-safe teardown task for session {id} failed: {join error}"
//   "Abort-safe teardown for session {id} did not settle: {agent error}"
//   "Session process-absence proof task failed: {join error}"
//   the proof's own text
//   "Session {id} process generation changed during shutdown (expected {g1},
//    found {g2}); the replacement was retained"
boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_teardown(agents::AppState& state,
                                                                          std::string session_id,
                                                                          ProcessAbsenceProof proof);

// Runs `proof` for the session on the blocking pool. A task that panicked or
// was cancelled: "Session process-absence proof task failed: {join error}";
// the proof's own failure text is returned unchanged.
boost::asio::awaitable<Result<void, std::string>> run_absence_proof(std::string session_id, ProcessAbsenceProof proof);

// The same stop, proof and removal for the agent held by one recovery
// authority of state.process_recovery_authorities (a helper session's process
// that is not published yet), always with prove_session_process_absent for
// the authority's owner. The authority is back in the table while the stop
// and the proof run, so an aborted caller leaves it there for a repeat. True:
// this call retired the authority; false: none was under the token at the
// end. Failures, the authority kept (or never found):
//   "Process recovery authority {token} is unavailable"
//   "Recovery process lease is no longer populated"
//   "Session {owner} cannot prepare abort-safe shutdown: {agent error}"
//   "Abort-safe recovery teardown task for session {owner} failed: {join error}"
//   "Abort-safe recovery teardown for session {owner} did not settle: {agent error}"
//   "Session process-absence proof task failed: {join error}", the proof's text
//   "Recovery authority {token} changed during shutdown; its replacement was retained"
boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_recovery_teardown(agents::AppState& state,
                                                                                   std::string token);
// The same with another absence proof.
boost::asio::awaitable<Result<bool, std::string>> run_abort_safe_recovery_teardown(agents::AppState& state,
                                                                                   std::string token,
                                                                                   ProcessAbsenceProof proof);

// Runs run_abort_safe_recovery_teardown for every authority the session owns
// (the tokens as listed when the call starts); the first failure ends the
// walk, leaves the rest untouched and is returned unchanged.
boost::asio::awaitable<Result<void, std::string>> tear_down_session_recovery_authorities(agents::AppState& state,
                                                                                         std::string owner_session_id);
boost::asio::awaitable<Result<void, std::string>> tear_down_session_recovery_authorities(agents::AppState& state,
                                                                                         std::string owner_session_id,
                                                                                         ProcessAbsenceProof proof);

// Stops an agent whose handle the caller already took out of its registry:
// runs handle->shutdown() as a task of its own and waits for it. No absence
// proof. A task that panicked or was cancelled fails with "Agent teardown
// task for session {id} did not complete cleanly: {join error}", also logged
// at error level as "[shutdown] {text}".
boost::asio::awaitable<Result<void, std::string>> spawn_agent_teardown_task(std::string session_id,
                                                                            agents::AgentHandle handle);

// The Team stop's per-worker stop: spawn_agent_teardown_task for a handle
// already taken out of its registry; a failure is only logged, at warning
// level, as "[team stop] worker {id} teardown did not settle cleanly:
// {error}" (whether the process survived is the census's question).
boost::asio::awaitable<void> stop_team_worker_process(std::string worker_session_id, agents::AgentHandle handle);

// The Team stop's per-worker census, after every worker was stopped: `proof`
// (prove_session_process_absent in the product) on the blocking pool.
// Failures: "Team PID census task failed for {id}: {join error}", "Team
// worker {id} still owns a CLI/descendant process: {proof's text}".
boost::asio::awaitable<Result<void, std::string>> census_team_worker_processes(std::string worker_session_id);
boost::asio::awaitable<Result<void, std::string>> census_team_worker_processes(std::string worker_session_id,
                                                                               ProcessAbsenceProof proof);

}  // namespace qz::sessions
