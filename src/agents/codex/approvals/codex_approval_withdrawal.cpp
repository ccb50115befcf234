/*
 * Empties the session's pending table, then for each entry sends a cancel reply to the app-server
 * and tells both the local interface and remote listeners to dismiss the card. Taking the table
 * first means the loop works on entries that no later answer can claim.
 */
#include "agents/codex/approvals/codex_approval_withdrawal.hpp"

#include <fmt/format.h>

#include "agents/approval/tool_approval_events.hpp"
#include "agents/codex/approvals/codex_approval_reply.hpp"
#include "agents/codex/approvals/codex_approval_request.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/events/remote_event_publish.hpp"
#include "core/log/log.hpp"

namespace qz::agents::codex {

std::size_t withdraw_pending_codex_approvals(const shell::ApplicationHandle& app, const std::string& session_id,
                                             CodexThreadState& state, rpc::RpcClient& client) {
  auto pending = state.take_pending_server_requests();
  for (auto& [request_id, request] : pending) {
    // No answer is passed, since one counts only with Approve.
    CodexApprovalReply reply = build_response_for(request, CodexApprovalDecision::kCancel, std::nullopt);
    if (auto sent = client.respond(reply.id, std::move(reply.result)); !sent) {
      // A failed send does not leave the loop, so the remaining questions are still cancelled.
      QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] cancelling approval {} after the interrupt failed: {}", session_id,
                  request_id, rpc::display_text(sent.error()));
    }
    const ToolApprovalDismiss dismiss{
        request_id, session_id,
        fmt::format("{} was cancelled before you answered.", codex_approval_tool_name(request.kind, request.params))};
    app.emit_json("tool-approval-dismiss", to_json_text(dismiss));
    publish_remote_event(app, "tool-approval-dismiss", [&dismiss] { return to_json_value(dismiss); });
  }
  // Counts the entries taken, including those whose reply could not be sent.
  return pending.size();
}

}  // namespace qz::agents::codex
