#pragma once
// The request path of the session-bound Codex commands: one JSON-RPC request
// on the app-server of the live session `session_id`, its `result` handed
// back unchanged, or one message text ("Session not found: {id}", the
// capability text for a session of another agent or a method this CLI does
// not know, "Send failed: {text}").
//
// The live-agent table is held only to find the session and start the
// request; the reply is awaited after the lock is released, so a slow
// app-server never blocks other sessions' commands (nor the session's close).

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::commands {

boost::asio::awaitable<Result<json::Value, std::string>> codex_rpc_for_session(agents::LiveAgents& live_agents,
                                                                             std::string session_id,
                                                                             std::string method, json::Value params);

}  // namespace qz::commands
