#pragma once
// Where every event of an ACP session goes: "{agent}-activity-{session id}"
// for tool starts, results and progress, "{agent}-chat-{session id}" for the
// chat kinds ("opencode" or "grok" for the agent), each written with the
// agent's id and mirrored to the agent event tap (the remote bus) unless a
// managed session's run took it over. Other kinds, the child-agent kinds
// among them, are not delivered: the tap sees them and a warning "[acp]
// emit_event_for on unmapped variant: {event JSON}" is logged. Never fails
// its caller: a failed emit is a warning
// "[acp] Failed to emit on {channel}: {error}" and the tap still sees the
// event. Callable from any task. Log target quillarbor_lib::agents::acp.

#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "agents/events/frontend_event.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

// The channel of an event kind, or none for a kind ACP does not deliver.
[[nodiscard]] std::optional<std::string> acp_event_channel(AgentId agent, std::string_view type,
                                                           std::string_view session_id);

void emit_event_for(const shell::ApplicationHandle& app, AgentId agent, const agents::FrontendEvent& event);

}  // namespace qz::agents::acp
