#pragma once
// The Codex notification translation: one app-server notification (method
// and params) in, the ordered interface events it stands for out.
//
// The session's notification worker calls translate_codex_notification once
// per notification, in arrival order, and emits the returned events in order
// through emit_codex_session_event (codex_events.hpp). A `cli_session_id`
// event's id is stored as the session's durable CLI session id before it is
// emitted.
//
// The translation never fails: a missing field, a field of another JSON type
// or an unknown method yields fewer events or none. It keeps its memory in
// the session's CodexThreadState, one short lock at a time, and runs
// synchronously on the caller's thread. The events lend `session_id` from
// the context: use them while the context lives. Log target
// quillarbor_lib::agents::codex::translation.

#include <string_view>
#include <vector>

#include "agents/agent_id.hpp"
#include "agents/events/frontend_event.hpp"
#include "core/json/value.hpp"

namespace qz::agents::codex {

class CodexThreadState;

using CodexEvents = std::vector<agents::FrontendEvent>;

inline constexpr std::string_view kTranslationTarget = "quillarbor_lib::agents::codex::translation";

// Built by the notification loop for each notification.
struct CodexTranslationContext {
  std::string_view session_id;
  CodexThreadState& thread_state;
  // Set only for a fileChange item/started or item/completed of a Team
  // worker or lead session: lets file changes of child threads through.
  bool allow_child_file_changes = false;
  AgentId agent_id = AgentId::kCodex;
};

[[nodiscard]] CodexEvents translate_codex_notification(const CodexTranslationContext& context,
                                                       std::string_view method, json::Value params);

// Whether the notification belongs to the session's own thread: true while
// no own thread id is known, or when `threadId` is a string equal to it.
[[nodiscard]] bool accepts_own_thread_notification(const CodexTranslationContext& context,
                                                   const json::Value& params);

}  // namespace qz::agents::codex
