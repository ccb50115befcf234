#include "agents/codex/codex_translation.hpp"

#include "agents/codex/codex_events.hpp"

namespace qz::agents::codex {

// The turn boundaries and the streamed answer text; the full translation of
// items, approvals, usage and child agents replaces this.
void translate_and_emit_codex_notification(const CodexNotificationContext& context, const std::string& method,
                                           const json::Value& params) {
  namespace fe = claude_code::frontend_event;
  if (method == "turn/started") {
    const json::Value* turn = params.find("turn");
    const json::Value* id = turn != nullptr ? turn->find("id") : nullptr;
    if (id != nullptr && id->is_string()) context.thread_state->set_active_turn_id(*id->as_string());
  } else if (method == "item/agentMessage/delta") {
    const json::Value* delta = params.find("delta");
    if (delta != nullptr && delta->is_string()) {
      emit_codex_session_event(context.app, fe::TextDelta{context.session_id, *delta->as_string()});
    }
  } else if (method == "turn/completed") {
    context.thread_state->set_active_turn_id(std::nullopt);
    fe::TurnComplete complete{};
    complete.session_id = context.session_id;
    emit_codex_session_event(context.app, complete);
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
