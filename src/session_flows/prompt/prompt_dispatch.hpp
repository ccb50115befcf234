#pragma once
// Prompt dispatch: the body of send_message. Carries one user prompt to a
// live session's agent after refusing the sessions it must not touch
// (orchestration-owned, owned by a supervised merge-integration run,
// reserved as a handover source, without a running agent), adding project
// context to the prompt, admitting the turn against the session's Team run
// and marking the session as having had activity.
//
// Held from acquisition to return, in this order, and released in the
// reverse order on every exit: the session's prompt lock (prompts to one
// session go one after another), its lifecycle claim (never waited for: a
// session whose close, pause or creation is running is refused at once), the
// worktree lifecycle guard and, for a Team member, the run's dispatch lock.
// The live-agent table is held across the agent's send_prompt, which
// completes when the agent has taken the prompt (for Claude Code: its line
// is queued to stdin), never at the end of the turn.
//
// Runs on the async runtime. When the locks are free, the entry takes one
// trip to the blocking pool, where every database read is made in one read
// transaction behind the lock file; the activity mark, when the session has
// none yet, is written after the hand-off. Log target
// quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"
#include "session_flows/prompt/integration_capability.hpp"

namespace qz::agents {
struct AppState;
}
namespace qz::team {
class TeamRegistry;
}

namespace qz::session_flows {

struct SessionPromptRequest {
  std::string session_id;
  std::string prompt;
  // Given only by a repair prompt of a supervised merge-integration run.
  std::optional<MergeIntegrationMutationCapability> integration_capability = {};
  // True sends the prompt byte for byte; absent counts as false.
  std::optional<bool> skip_context_enrichment = {};
};

// Success once the agent took the prompt; otherwise the one message the
// interface shows (the refusal or the agent's send error).
boost::asio::awaitable<Result<void, std::string>> send_session_prompt(agents::AppState& state, team::TeamRegistry& teams,
                                                                     SessionPromptRequest request);

// A copy of the session's live record, taken under its table's lock.
[[nodiscard]] std::optional<agents::LiveSessionRecord> copy_live_record(agents::AppState& state,
                                                                        const std::string& session_id);

// The refusal for a session with no registered agent: "Process not running
// for session: {id}" once its process has ended on its own (its handle
// released, the live record says so), else "Session not found: {id}".
[[nodiscard]] std::string missing_agent_refusal(const std::string& session_id,
                                                const std::optional<agents::LiveSessionRecord>& live);

// The session's agent must be registered in `table` and its process
// running: "Process not running for session: {id}" once the process has
// ended on its own (its handle released, the live record says so), else
// "Session not found: {id}" when no agent is registered.
Result<void, std::string> check_agent_present(const agents::LiveAgents::Table& table, const std::string& session_id,
                                              const std::optional<agents::LiveSessionRecord>& live);

}  // namespace qz::session_flows
