#pragma once
// The Codex session commands: the service tier, the native multi-agent
// switch, plan mode and the sandbox/approval policy of a running Codex
// agent, a fresh thread for a session whose thread could not compact, and
// the durable compaction-failure mark. Each refuses an orchestration-owned
// session first, with its own verb.
//
// The setters and the reset hold the live-agent table across the agent's
// operation, at most 30 s ("Send failed: {operation} timed out after 30s");
// the tier and the multi-agent switch are recorded in AppState only after
// the agent took them and the table was let go, so a restarted agent gets
// them again. The mark commands run one statement each on the blocking pool.
//
// Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// No tier stays none; a given one is trimmed of Unicode white space and
// refused when nothing is left: "Codex service tier cannot be empty".
Result<std::optional<std::string>, std::string> validate_codex_service_tier(std::optional<std::string> tier);

// Failures of the setters, in order: the guard's text or refusal ("...
// cannot be reconfigured ..."), the blank tier (before the session is looked
// up), "Session not found: {id}", "{command} is only valid on Codex
// sessions; session {id} is {agent}", the agent's error text.
boost::asio::awaitable<Result<void, std::string>> set_codex_service_tier(agents::AppState& state,
                                                                        std::string session_id,
                                                                        std::optional<std::string> service_tier);
boost::asio::awaitable<Result<void, std::string>> set_codex_multi_agent(agents::AppState& state, std::string session_id,
                                                                       bool enabled);
boost::asio::awaitable<Result<void, std::string>> set_codex_plan_mode(agents::AppState& state, std::string session_id,
                                                                     bool enabled);
boost::asio::awaitable<Result<void, std::string>> set_codex_policy(agents::AppState& state, std::string session_id,
                                                                  settings::CodexSessionPolicy policy);

// The new thread's id. "NO_LIVE_PROCESS" when the session has no agent or
// its process ended (asked before the agent kind), then the Codex-only
// refusal, then the agent's error text.
boost::asio::awaitable<Result<std::string, std::string>> reset_codex_thread(agents::AppState& state,
                                                                           std::string session_id);

// The mark is written (again) with the current time; the session is not
// looked up. "Database error: Mark codex compaction failed: {detail}".
boost::asio::awaitable<Result<void, std::string>> mark_codex_compaction_failed(agents::AppState& state,
                                                                              std::string session_id);
// "Database error: Query codex compaction failed: {detail}".
boost::asio::awaitable<Result<bool, std::string>> is_codex_compaction_failed(agents::AppState& state,
                                                                            std::string session_id);

}  // namespace qz::session_flows
