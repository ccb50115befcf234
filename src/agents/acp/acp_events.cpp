#include "agents/acp/acp_events.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/events/emit_path.hpp"
#include "core/log/log.hpp"

namespace qz::agents::acp {

std::optional<std::string> acp_event_channel(AgentId agent, std::string_view type, std::string_view session_id) {
  // Only the tool kinds travel on the activity channel; a child agent's own
  // kinds stay with the session's bookkeeping. The quota event closes a turn
  // on the chat, as in Codex sessions.
  constexpr std::array<std::string_view, 3> kActivity = {"tool_use_start", "tool_result", "tool_progress"};
  constexpr std::array<std::string_view, 13> kChat = {
      "session_init",   "cli_session_id",  "text_delta",     "text_complete",  "thinking_delta",
      "thinking_complete", "turn_complete", "process_error", "session_notice", "process_exited",
      "usage_update",   "capabilities_discovered", "quota_exhausted"};
  const auto has = [type](const auto& kinds) { return std::find(kinds.begin(), kinds.end(), type) != kinds.end(); };
  std::string_view channel;
  if (has(kActivity)) {
    channel = "activity";
  } else if (has(kChat)) {
    channel = "chat";
  } else {
    return std::nullopt;
  }
  return fmt::format("{}-{}-{}", agent_id_code(agent), channel, session_id);
}

void emit_event_for(const shell::ApplicationHandle& app, AgentId agent, const agents::FrontendEvent& event) {
  const auto type = agents::frontend_event_type(event);
  auto channel = acp_event_channel(agent, type, agents::frontend_event_session_id(event));
  agents::EventEmitter emitter(app, agent_id_code(agent));
  if (!channel) {
    // Not delivered, but the session's bookkeeping still sees it.
    emitter.tap(event);
    QZ_LOG_WARN(kAcpTarget, "[acp] emit_event_for on unmapped variant: {}",
                agents::frontend_event_json(event));
    return;
  }
  auto result = emitter.emit_agent_event(*channel, event);
  if (result.outcome == agents::AgentEmitOutcome::kTakenOver) return;
  if (result.outcome == agents::AgentEmitOutcome::kFailed) {
    QZ_LOG_WARN(kAcpTarget, "[acp] Failed to emit on {}: {}", *channel, result.error);
  }
  emitter.tap(event);
  emitter.publish_remote(*channel, result);
}

}  // namespace qz::agents::acp
