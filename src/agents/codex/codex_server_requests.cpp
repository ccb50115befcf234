#include "agents/codex/codex_server_requests.hpp"

#include <fmt/format.h>

#include <thread>

#include "agents/approval/tool_approval_events.hpp"
#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_translation.hpp"
#include "core/log/log.hpp"

namespace qz::agents::codex {

namespace codex_server_requests_detail {

constexpr std::string_view kTokenRefreshRefusal =
    "Quillarbor cannot refresh ChatGPT tokens yet \xE2\x80\x94 please run `codex login` in a terminal and reopen the "
    "session";

void answer_error(const CodexClientSlot& slot, const std::string& session_id, const rpc::RpcRequestId& id,
                  std::int32_t code, std::string message) {
  auto client = slot->lock()->lock();
  if (!client) return;
  if (auto sent = client->respond_error(id, rpc::RpcError{code, std::move(message), std::nullopt}); !sent) {
    QZ_LOG_ERROR(kCodexSpawnTarget, "[codex {} server-request] respond_error also failed: {}", session_id,
                 rpc::display_text(sent.error()));
  }
}

void handle_codex_server_request(const CodexNotificationContext& context, const CodexClientSlot& slot,
                                 const rpc::RpcRequestId& id, const std::string& method, const json::Value& params) {
  const auto& session_id = context.session_id;
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex {} server-request] received method=`{}`", session_id, method);
  if (method == "account/chatgptAuthTokens/refresh") {
    answer_error(slot, session_id, id, rpc::kInternalError, std::string(kTokenRefreshRefusal));
    return;
  }
  // The broker records the pending entry; whoever takes it out answers.
  auto request = build_codex_approval_request(id, session_id, method, params, *context.thread_state);
  if (!request) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {} server-request] unknown method `{}` — replying -32601", session_id,
                method);
    answer_error(slot, session_id, id, rpc::kMethodNotFound, fmt::format("method not found: {}", method));
    return;
  }
  context.app.emit_json("tool-approval-request", to_json_text(*request));
  QZ_LOG_INFO(kCodexSpawnTarget, "[codex {} server-request] emitted tool-approval-request request_id={} tool={} method=`{}`",
              session_id, request->request_id, request->tool_name, method);
}

}  // namespace codex_server_requests_detail

rpc::RpcClient::ServerRequestHandler make_server_request_handler(shell::ApplicationHandle app, std::string session_id,
                                                                 std::shared_ptr<CodexThreadState> thread_state,
                                                                 CodexClientSlot client_slot) {
  CodexNotificationContext context{std::move(app), std::move(session_id), std::move(thread_state), false};
  return [context, client_slot](rpc::RpcRequestId id, std::string method, json::Value params) {
    // One task per request; the stdout reader only starts it.
    std::thread([context, client_slot, id = std::move(id), method = std::move(method), params = std::move(params)] {
      codex_server_requests_detail::handle_codex_server_request(context, client_slot, id, method, params);
    }).detach();
  };
}

}  // namespace qz::agents::codex
