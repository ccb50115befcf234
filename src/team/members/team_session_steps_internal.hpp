#pragma once
// Steps shared by the Team paths of the session commands (reopening a Team
// worker, preparing a Team lead, restoring it): taking an agent out of the
// registry and stopping it, restarting a session's agent on a given
// conversation, finding the lead's durable Codex thread, and running one
// database step on the blocking pool. Log target
// quillarbor_lib::commands::session, tag "[team]".

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "agents/agent_session.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
class LiveAgents;
}
namespace qz::sessions {
class SessionCore;
}
namespace qz::storage {
class Database;
}

namespace qz::team::team_steps {

// The session's agent handle taken out of the agent registry (null when it
// has none); the registry lock is held only for the removal.
boost::asio::awaitable<agents::AgentHandle> take_agent_handle(agents::LiveAgents& live_agents, std::string session_id);

// Which Team agent a stop's warning names.
enum class TeamAgentRole { kWorker, kLead };

// Stops a handle already taken out (nothing for a null one); a failure is
// only logged at warning level: "[team] worker {id} teardown did not settle
// cleanly: {error}", with "lead" for the undo of a lead preparation.
boost::asio::awaitable<void> stop_team_agent(std::string session_id, agents::AgentHandle handle,
                                             TeamAgentRole role = TeamAgentRole::kWorker);

// How a Team path starts a session's agent again: on `conversation` when it
// is not blank, with `contract` as its standing instructions, exactly on
// that conversation or not, and with or without the session's own last
// conversation as the fallback. The restart's failure text unchanged.
struct TeamRestart {
  std::string session_id;
  std::optional<std::string> conversation;
  std::optional<std::string> contract;
  bool exact_resume = false;
  bool look_up_conversation = true;
};
boost::asio::awaitable<Result<void, std::string>> restart_team_session(shell::ApplicationHandle app,
                                                                       sessions::SessionCore& core,
                                                                       TeamRestart restart);

// The session's entry of the live CLI-id table when it is not blank, else
// its stored `cli_session_id` when that is not blank (the text kept as
// found). A failed read is the database's display text.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> durable_conversation_id(
    sessions::SessionCore& core, std::string session_id);

// Runs `step` with the main database on the blocking pool; its AppError
// (or the failed task) as display text.
using DatabaseStep = std::function<Result<void>(storage::Database&)>;
boost::asio::awaitable<Result<void, std::string>> run_database_step(storage::Database& database, DatabaseStep step);

}  // namespace qz::team::team_steps
