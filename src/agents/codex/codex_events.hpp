#pragma once
// Where everything a Codex session reports goes: "codex-activity-{id}" for
// the activity kinds (tool starts, results and progress, preparing, child
// agents, tasks), "codex-chat-{id}" for every other kind. A managed
// orchestration session's events go to its run instead. A rate-limit
// warning's window is stored for the usage views first. Never fails: an
// emit failure is a warning "[codex] Failed to emit {} on {}: {}".
// Callable from any task.

#include <string>
#include <string_view>

#include "agents/events/frontend_event.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

inline constexpr std::string_view kCodexChatEventPrefix = "codex-chat-";
inline constexpr std::string_view kCodexActivityEventPrefix = "codex-activity-";

// "codex-activity-<id>" or "codex-chat-<id>" for an event of kind `type`.
[[nodiscard]] std::string codex_event_name(std::string_view type, std::string_view session_id);

void emit_codex_session_event(const shell::ApplicationHandle& app, const agents::FrontendEvent& event);

// The thread id as the session's durable conversation id: the in-memory table
// first, then the session's row (a refusal there is a warning
// "[codex] Failed to persist cli_session_id for {}: {}"). Blocking (one
// database write).
void persist_codex_conversation_id(const shell::ApplicationHandle& app, const std::string& session_id,
                                   const std::string& thread_id);

}  // namespace qz::agents::codex
