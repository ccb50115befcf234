#pragma once
// The per-session setting commands: reasoning effort and model (told to the
// running agent), the seen and finished stamps, the auto-continue and pin
// flags, the goal summary and the name (stored in the session's row and,
// for the flags and the name, in its live record). Each refuses an
// orchestration-owned session first and then changes only its own places;
// none emits an event (a model change is announced by the agent's router).
//
// Effort and model hold the live-agent table across the agent's round trip
// (for the model also across the control-channel fallback and its pending
// record), at most 30 s each ("Send failed: {operation} timed out after
// 30s"). The pin takes the session's lifecycle claim and then the worktree
// lifecycle lock, and releases them in reverse order on every path. Row
// writes run on the blocking pool, one statement each; a flag or a name
// reaches the live record only once its row was written.
//
// Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// "Session not found: {id}" for a session without a running agent, or the
// agent's error text ("Capability not supported by ..., "Protocol error:
// unsupported Codex reasoning effort `{effort}`").
boost::asio::awaitable<Result<void, std::string>> set_session_effort(agents::AppState& state, std::string session_id,
                                                                    std::string effort);
// The agent applies the model itself, or (when it takes model changes over
// its control channel) the request is sent and recorded as pending under the
// id the agent used; the live record's model changes only when the agent
// confirms.
boost::asio::awaitable<Result<void, std::string>> set_session_model(agents::AppState& state, std::string session_id,
                                                                   std::string model);

// Plain stamps, stored verbatim; an unknown id succeeds.
boost::asio::awaitable<Result<void, std::string>> mark_session_seen(agents::AppState& state, std::string session_id,
                                                                   std::string seen_at);
boost::asio::awaitable<Result<void, std::string>> mark_session_finished(agents::AppState& state,
                                                                       std::string session_id,
                                                                       std::string finished_at);

// Exactly one row must change ("Database error: Set session auto_continue
// failed: session {id} was not found"); then the live record.
boost::asio::awaitable<Result<void, std::string>> set_session_auto_continue(agents::AppState& state,
                                                                           std::string session_id, bool auto_continue);
// Under the lifecycle claim and the worktree lifecycle lock; exactly one row
// ("Database error: Set session pinned failed: session {id} was not found").
boost::asio::awaitable<Result<void, std::string>> set_session_pinned(agents::AppState& state, std::string session_id,
                                                                    bool is_pinned);

// The summary trimmed of Unicode white space; blank or absent stores NULL.
boost::asio::awaitable<Result<void, std::string>> set_session_goal(agents::AppState& state, std::string session_id,
                                                                  std::optional<std::string> summary, bool pinned);
// True when the goal was replaced; false when it is pinned or the row is missing.
boost::asio::awaitable<Result<bool, std::string>> refine_session_goal_if_unpinned(agents::AppState& state,
                                                                                 std::string session_id,
                                                                                 std::optional<std::string> summary);

// The row first, then the live record, so a failed write leaves the name in
// memory as stored.
boost::asio::awaitable<Result<void, std::string>> rename_session(agents::AppState& state, std::string session_id,
                                                                std::string new_name);

}  // namespace qz::session_flows
