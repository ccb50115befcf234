#pragma once
// The one way a Claude Code session's events leave: emit_frontend_event.
//
// EventEmitter delivers a FrontendEvent under its event name through the
// agent event emitter (the session's native channel when one is registered,
// else the interface), then passes its agent-neutral form to the agent-event
// tap and publishes the same JSON on the remote event bus under the same name.
// An event of a session that the orchestration owns is attested for its turn
// first; one the orchestration took (the turn's end it holds, or one queued on
// the session's channel) is taken over: neither the tap nor the bus sees it.
// One it left goes on as any session's event does. An event its session's
// listener took is not published either. A failed delivery is logged at warn
// ("[message-router] Failed to emit {label}: {error}") and the tap still sees
// the event.
//
// One EventEmitter per router (or exit monitor): it reuses one text buffer,
// so it is not shared between threads. AppState is looked up once, when the
// emitter is made; it may be absent.

#include <optional>
#include <string>
#include <string_view>

#include "agents/events/frontend_event.hpp"
#include "agents/events/normalized_event.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::agents {

inline constexpr std::string_view kRouterTarget = "quillarbor_lib::agents::claude_code::message_router";

// kHandedToListener: the session's in-process listener took the event in
// place of the interface.
enum class AgentEmitOutcome { kDelivered, kHandedToListener, kTakenOver, kFailed };

struct AgentEmitResult {
  AgentEmitOutcome outcome = AgentEmitOutcome::kDelivered;
  std::string error;  // the failure text when failed
};

// The normalized form of the eight kinds that have one; nothing for the rest.
[[nodiscard]] std::optional<NormalizedEvent> to_normalized_event(const FrontendEvent& event);

class EventEmitter {
 public:
  // `agent_id` (a literal such as "codex") is written into every event;
  // Claude Code events carry none.
  explicit EventEmitter(shell::ApplicationHandle app, std::string_view agent_id = {});

  void emit(std::string_view event_name, const FrontendEvent& event, std::string_view label);

  // Hands the event's agent-neutral form (when it has one) to the
  // agent-event tap.
  void tap(const FrontendEvent& event);

  // The agent event emitter's step alone: delivered (to the interface),
  // handed to the session's listener, taken over by the orchestration, or
  // failed.
  AgentEmitResult emit_agent_event(std::string_view event_name, const FrontendEvent& event);

  // Publishes the event last passed to emit_agent_event on the remote event
  // bus, unless `result` says a listener or the orchestration took it.
  void publish_remote(std::string_view event_name, const AgentEmitResult& result);

  [[nodiscard]] const shell::ApplicationHandle& app() const { return app_; }
  // Null when AppState is not registered.
  [[nodiscard]] AppState* state() const { return state_; }

 private:
  shell::ApplicationHandle app_;
  AppState* state_;
  std::string_view agent_id_;
  std::string buffer_;
};

}  // namespace qz::agents
