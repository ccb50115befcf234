#pragma once
// The seam between the Codex notification worker and the event translation:
// one app-server notification in, the session's events out (translated,
// recorded for the handover capture, emitted through emit_codex_session_event,
// a cli_session_id stored before its event). Runs on the notification
// worker, one notification at a time in line order.

#include <memory>
#include <optional>
#include <string>

#include "agents/codex/codex_thread_state.hpp"
#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

struct CodexNotificationContext {
  shell::ApplicationHandle app;
  std::string session_id;
  std::shared_ptr<CodexThreadState> thread_state;
  // A file write of a Team member (child-write telemetry).
  bool team_write = false;
};

void translate_and_emit_codex_notification(const CodexNotificationContext& context, const std::string& method,
                                           const json::Value& params);

// A server request the user answers, as the interface shows it.
struct CodexApprovalRoute {
  // The approval request id: the key of the pending entry.
  std::string request_id;
  std::string tool_name;
  json::Value tool_input;
};

// The approval for a server request, or nothing when the user does not
// answer this method (the caller then replies "method not found").
[[nodiscard]] std::optional<CodexApprovalRoute> build_codex_approval_request(const CodexNotificationContext& context,
                                                                           const rpc::RpcRequestId& id,
                                                                           const std::string& method,
                                                                           const json::Value& params);

// The reply to a pending request: accept, or decline when `deny`.
[[nodiscard]] json::Value build_response_for(const PendingCodexApproval& pending, bool deny,
                                             const std::optional<json::Value>& payload);

}  // namespace qz::agents::codex
