/*
 * Turns an agent event into JSON text and offers it in a fixed order: to a review that owns the
 * turn, then to the orchestration or else the session's own channel, and last to the interface.
 * The first taker ends the walk, and the outcome decides whether emit goes on to the tap and the
 * remote bus. The steps share one text buffer that holds the event written last, so publish_remote
 * must follow the emit_agent_event call whose event it is to send.
 */
#include "agents/events/emit_path.hpp"

#include "agents/app_state.hpp"
#include "agents/events/managed_event_delivery.hpp"
#include "agents/events/remote_event_publish.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "platform/shell/event_names.hpp"

namespace qz::agents {

// A kind that is to reach the tap needs its own branch here; one without a branch falls through to
// nullopt, and tap then skips it.
std::optional<NormalizedEvent> to_normalized_event(const FrontendEvent& event) {
  namespace fe = frontend_event;
  namespace ne = normalized_event;
  const auto sid = [](std::string_view id) { return std::string(id); };
  if (const auto* e = std::get_if<fe::TextDelta>(&event)) return ne::TextDelta{sid(e->session_id), e->text};
  if (const auto* e = std::get_if<fe::ThinkingDelta>(&event)) {
    return ne::ThinkingDelta{sid(e->session_id), e->thinking};
  }
  if (const auto* e = std::get_if<fe::ToolUseStart>(&event)) {
    return ne::ToolUseStart{sid(e->session_id), e->tool_use_id, e->tool_name, e->tool_input};
  }
  if (const auto* e = std::get_if<fe::ToolResult>(&event)) {
    return ne::ToolResult{sid(e->session_id), e->tool_use_id, e->content, e->is_error};
  }
  if (const auto* e = std::get_if<fe::ToolProgress>(&event)) {
    return ne::ToolProgress{sid(e->session_id), e->tool_use_id, e->tool_name, e->elapsed_seconds, e->content_delta};
  }
  if (const auto* e = std::get_if<fe::TurnComplete>(&event)) {
    return ne::TurnComplete{sid(e->session_id), e->stop_reason, e->terminal_reason};
  }
  if (const auto* e = std::get_if<fe::ProcessExited>(&event)) {
    return ne::ProcessExited{sid(e->session_id), e->exit_code, e->stderr_tail, e->elapsed_ms};
  }
  if (const auto* e = std::get_if<fe::InterruptResult>(&event)) {
    return ne::InterruptResult{sid(e->session_id), e->success, e->error};
  }
  return std::nullopt;
}

// The state is looked up through app_, so app_ must stay declared before state_. The agent id is
// kept as a view, so its text has to outlive the emitter.
EventEmitter::EventEmitter(shell::ApplicationHandle app, std::string_view agent_id)
    : app_(std::move(app)), state_(app_.state().try_get<AppState>()), agent_id_(agent_id) {}

AgentEmitResult EventEmitter::emit_agent_event(std::string_view event_name, const FrontendEvent& event) {
  buffer_.clear();
  write_frontend_event(buffer_, event, agent_id_);
  const std::string_view session_id = frontend_event_session_id(event);
  if (state_ != nullptr) {
    // When has_turn gives no answer, the session is treated as under review and publish decides;
    // if that does not take the event, it goes on to the steps below.
    if (state_->review_events && state_->review_events->has_turn(session_id).value_or(true)) {
      // A reviewer's turn belongs to the backend: its review reads every
      // event, the interface none.
      if (auto value = json::parse(buffer_); value && state_->review_events->publish(session_id, std::move(*value))) {
        return {AgentEmitOutcome::kTakenOver, {}};
      }
    }
    if (state_->orchestration_sessions && state_->orchestration_sessions->is_native_managed(session_id)) {
      // The orchestration attests its managed sessions' turns from every
      // event and takes those it listens for; what it leaves goes to the
      // interface like any other session's event.
      if (auto value = json::parse(buffer_);
          value && deliver_managed_session_event(app_, *state_, session_id, event_name, std::move(*value))) {
        return {AgentEmitOutcome::kTakenOver, {}};
      }
    } else if (state_->session_event_channels.has_channel(session_id)) {
      // Reached only for sessions the orchestration does not manage. A channel that refuses the
      // event leaves it to the interface.
      if (auto value = json::parse(buffer_);
          value && state_->session_event_channels.route_to_session_channel(session_id, std::move(*value))) {
        return {AgentEmitOutcome::kHandedToListener, {}};
      }
    }
  }
  // Checked after the takers above, so a refused name matters only to an event that is bound for
  // the interface.
  if (!shell::is_acceptable_event_name(event_name)) {
    return {AgentEmitOutcome::kFailed, shell::refused_event_name_text(event_name)};
  }
  app_.emit_json(event_name, buffer_);
  return {};
}

void EventEmitter::tap(const FrontendEvent& event) {
  if (state_ != nullptr && state_->agent_event_tap) {
    if (auto normalized = to_normalized_event(event)) state_->agent_event_tap->observe(*normalized);
  }
}

void EventEmitter::emit(std::string_view event_name, const FrontendEvent& event, std::string_view label) {
  const AgentEmitResult result = emit_agent_event(event_name, event);
  // Events taken over stop here. A failed one goes on: it is logged, tapped and, since
  // publish_remote holds back only the outcomes of a taker, passed on to the bus as well.
  if (result.outcome == AgentEmitOutcome::kTakenOver) return;
  if (result.outcome == AgentEmitOutcome::kFailed) {
    QZ_LOG_WARN(kRouterTarget, "[message-router] Failed to emit {}: {}", label, result.error);
  }
  tap(event);
  publish_remote(event_name, result);
}

void EventEmitter::publish_remote(std::string_view event_name, const AgentEmitResult& result) {
  if (result.outcome == AgentEmitOutcome::kTakenOver || result.outcome == AgentEmitOutcome::kHandedToListener) return;
  // The interface already has the event as text; the bus carries it as a
  // value, parsed only when someone listens.
  publish_remote_event(state_, event_name, [this]() -> std::optional<json::Value> {
    // Text that does not parse gives the bus nothing to carry.
    auto value = json::parse(buffer_);
    if (!value) return std::nullopt;
    return std::move(*value);
  });
}

}  // namespace qz::agents
