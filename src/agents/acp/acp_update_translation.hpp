#pragma once
// The translation of one session/update notification of an ACP agent into
// the agent-neutral events of the session, and the per-session bookkeeping
// it needs (the turn's text, thinking, open tool calls and usage, the plan
// counter, the announced commands, the unknown-kind counter, the child
// agents launched by task tool calls).
//
// A child agent's tool call reports its start, progress and completion as
// child-agent events beside the tool events. In a Grok session the child's
// completion is left to Grok's own notifications (grok_child_notifications)
// once they have named the child, or when its call completed; a call whose
// child those notifications already finished ends silently.
//
// Never fails: a missing field or one of another JSON type reads as empty,
// zero or null. A new `_meta.totalTokens` value comes first as a usage
// event, before the events of the update's own kind. An unknown kind is
// logged with an excerpt of its payload and counted; the sixth of a session
// also tells the user once. Each step takes one lock (the session state or
// the turn state or the child agents) for a short piece of bookkeeping, never
// two and never while events are built. Log target
// quillarbor_lib::agents::acp::events.

#include <optional>
#include <string_view>
#include <vector>

#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "agents/events/frontend_event.hpp"
#include "agents/permission_mode.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

struct SessionUpdateOutcome {
  // The events carry `session_id` as a view: it must outlive them.
  std::vector<agents::FrontendEvent> events;
  // The session's permission mode after the agent reported a mode change
  // that concerns it (leaving its plan mode); none otherwise.
  std::optional<PermissionMode> session_mode;
};

[[nodiscard]] SessionUpdateOutcome map_session_update(const AcpSharedState& state, AgentId agent,
                                                      std::string_view session_id, const json::Value& params,
                                                      bool ignore_mode_update);

}  // namespace qz::agents::acp
