#include "agents/codex/codex_translation.hpp"

#include "agents/codex/codex_events.hpp"
#include "agents/codex/translation/codex_translation.hpp"

namespace qz::agents::codex {

void translate_and_emit_codex_notification(const CodexNotificationContext& context, const std::string& method,
                                           const json::Value& params) {
  namespace fe = agents::frontend_event;
  // Child threads' file changes reach the interface only for Team members.
  const CodexTranslationContext translation{context.session_id, *context.thread_state, context.team_write};
  for (const agents::FrontendEvent& event : translate_codex_notification(translation, method, params)) {
    if (const auto* conversation = std::get_if<fe::CliSessionId>(&event)) {
      // Stored before its event, so whoever reacts to the event finds it.
      persist_codex_conversation_id(context.app, context.session_id, conversation->cli_session_id);
    }
    emit_codex_session_event(context.app, event);
  }
}

}  // namespace qz::agents::codex
