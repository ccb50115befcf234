#include "agents/codex/codex_translation.hpp"

#include "agents/codex/codex_events.hpp"
#include "agents/codex/translation/codex_translation.hpp"

namespace qz::agents::codex {

void translate_and_emit_codex_notification(const CodexNotificationContext& context, const std::string& method,
                                           const json::Value& params) {
  namespace fe = claude_code::frontend_event;
  // Child threads' file changes reach the interface only for Team members.
  const CodexTranslationContext translation{context.session_id, *context.thread_state, context.team_write};
  for (const claude_code::FrontendEvent& event : translate_codex_notification(translation, method, params)) {
    if (const auto* conversation = std::get_if<fe::CliSessionId>(&event)) {
      // Stored before its event, so whoever reacts to the event finds it.
      persist_codex_conversation_id(context.app, context.session_id, conversation->cli_session_id);
    }
    emit_codex_session_event(context.app, event);
  }
}

std::optional<CodexApprovalRoute> build_codex_approval_request(const CodexNotificationContext& context,
                                                             const rpc::RpcRequestId& id, const std::string& method,
                                                             const json::Value& params) {
  (void)context;
  std::string tool;
  if (method == "item/commandExecution/requestApproval" || method == "execCommandApproval") {
    tool = "Bash";
  } else if (method == "item/fileChange/requestApproval" || method == "applyPatchApproval") {
    tool = "Edit";
  } else {
    return std::nullopt;
  }
  return CodexApprovalRoute{"codex-" + rpc::request_id_text(id), std::move(tool), params};
}

json::Value build_response_for(const PendingCodexApproval& pending, bool deny, const std::optional<json::Value>& payload) {
  (void)pending;
  (void)payload;
  return json::Object{{"decision", deny ? "decline" : "accept"}};
}

}  // namespace qz::agents::codex
