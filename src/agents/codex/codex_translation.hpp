#pragma once
// The seam between the Codex notification worker and the event translation:
// one app-server notification in, the session's events out (translated,
// recorded for the handover capture, emitted through emit_codex_session_event,
// a cli_session_id stored before its event). Runs on the notification
// worker, one notification at a time in line order. The approval broker and
// its replies live in approvals/.

#include <memory>
#include <optional>
#include <string>

#include "agents/codex/approvals/codex_approval_reply.hpp"
#include "agents/codex/approvals/codex_approval_request.hpp"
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

}  // namespace qz::agents::codex
