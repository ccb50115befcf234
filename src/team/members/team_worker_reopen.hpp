#pragma once
// Bringing a stored Team worker session back for its run, after a restart of
// the application or when the worker crashed: resumed (its running Codex
// agent kept with its multi-agent switch and policy applied again, else its
// agent started again on its stored conversation) or rebuilt (whatever agent
// it has stopped and a new one started without its stored conversation).
//
// Every path first proves from the durable row that the session is a worker
// of the run. A restart holds the worker's lifecycle claim and the worktree
// lifecycle lock (released lock first) and re-validates the stored
// workspace against the run before anything starts; a failure after the
// start abandons the worker (agent stopped, live record dropped, row
// "errored"). Registry locks are held only to copy, take out or replace one
// entry; the rollout search and the workspace check run on the blocking
// pool. Log target quillarbor_lib::commands::session, tag "[team]".

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/session_record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::team {

struct TeamWorkerReopen {
  std::string team_run_id;
  std::string session_id;
  std::string run_project_path;
  std::string run_workspace_path;
  // Handed to the restarted agent: the worker's Team contract.
  std::string standing_contract;
  bool native_multi_agent = false;
  settings::CodexSessionPolicy codex_policy;
  // False: resume mode; true: rebuild mode.
  bool rebuild = false;
};

struct ReopenedTeamWorker {
  agents::SessionRecord worker;
  // The worker lost its previous conversation (none was expected, its
  // rollout was missing, or the restarted agent reports another one).
  bool conversation_replaced = false;
};

// Failures, in the order of the steps that give them: the binding read's
// database text, "Session {id} is not durably bound to Team run {run}", a
// live agent's restore error, "Live Team worker {id} cannot restore its
// Codex policy", "Live Team worker {id} has no session row", the claim's and
// the lock's texts, the row listing's text, "Persisted Team worker {id} was
// not found", "Codex rollout preflight failed: {error}", the workspace
// check's texts, "Persisted Team workspace task failed: {error}", the
// status update's text, then (the worker abandoned first) the restart's
// text, the conversation read's text, "Team worker {id} cannot restore its
// Codex policy", "Team worker {id} could not restore its Codex policy:
// {agent error}", the "connected" update's text, "Team worker {id}
// disappeared after resume".
boost::asio::awaitable<Result<ReopenedTeamWorker, std::string>> reopen_persisted_session(shell::ApplicationHandle app,
                                                                                         sessions::SessionCore& core,
                                                                                         TeamWorkerReopen request);

// Stops the worker's agent (a failed stop only logged), drops its live
// record and marks its row "errored" (a failed write ignored). Never fails.
boost::asio::awaitable<void> abandon_reopened_team_worker(sessions::SessionCore& core, std::string session_id);

}  // namespace qz::team
