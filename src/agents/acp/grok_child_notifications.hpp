#pragma once
// Grok's own notifications about the child agents it launches (its vendor
// session notification: "subagent_spawned", "subagent_progress",
// "subagent_finished"), turned into the session's child-agent events.
//
// A spawn notification names the child with Grok's identifiers (a sub-agent
// id, a child session id); it is tied to the task tool call that launched the
// child (acp_child_agents.hpp) by an earlier link, else by the best-fitting
// unlinked child. Progress and completion find the call through those links.
// A child completed here before its tool call ended is marked, so the call's
// own end does not complete it again. Anything that cannot be tied to a call
// is a warning and no event. Log target quillarbor_lib::agents::acp::events.

#include <string_view>
#include <vector>

#include "agents/acp/acp_session_state.hpp"
#include "agents/events/frontend_event.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

// The events of one notification's params. The update is `params.update`,
// else `params.notification`, else `params` itself; its kind is the first
// present of `sessionUpdate`, `type` and `kind`, which must be a string. The
// events carry `session_id` as a view: it must outlive them.
[[nodiscard]] std::vector<agents::FrontendEvent> map_grok_child_notification(const AcpSharedState& state,
                                                                                  std::string_view session_id,
                                                                                  const json::Value& params);

}  // namespace qz::agents::acp
