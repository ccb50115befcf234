#pragma once
// The translation of one session/update notification of an ACP agent into
// the agent-neutral events of the session, and the per-session bookkeeping
// it needs (the turn's text, thinking, open tool calls and usage, the plan
// counter, the announced commands, the unknown-kind counter).
//
// Never fails: a missing field or one of another JSON type reads as empty,
// zero or null. A new `_meta.totalTokens` value comes first as a usage
// event, before the events of the update's own kind. An unknown kind is
// logged with an excerpt of its payload and counted; the sixth of a session
// also tells the user once. Each step takes one lock (the session state or
// the turn state) for a short piece of bookkeeping, never both and never
// while events are built. Log target quillarbor_lib::agents::acp::events.

#include <string_view>
#include <vector>

#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "agents/claude_code/routing/frontend_event.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

// The events carry `session_id` as a view: it must outlive them.
[[nodiscard]] std::vector<claude_code::FrontendEvent> map_session_update(const AcpSharedState& state, AgentId agent,
                                                                         std::string_view session_id,
                                                                         const json::Value& params,
                                                                         bool ignore_mode_update);

}  // namespace qz::agents::acp
