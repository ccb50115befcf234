#pragma once
// The one reply to a brokered server request: its result object by the
// request's kind, a decision and the user's optional answer. A grant is
// always limited to the turn. Building sends nothing; the caller does.

#include <optional>
#include <string>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/rpc/rpc_message.hpp"
#include "core/json/value.hpp"

namespace qz::agents::codex {

enum class CodexApprovalDecision { kApprove, kDeny, kCancel };

struct CodexApprovalReply {
  rpc::RpcRequestId id;  // the server request's id as received
  json::Value result;
};

// The answer is used only where the kind takes one and the decision is
// Approve; otherwise it is dropped.
[[nodiscard]] CodexApprovalReply build_response_for(const PendingCodexApproval& pending,
                                                    CodexApprovalDecision decision, std::optional<json::Value> answer);

// Takes the pending entry out and builds its reply; nothing when there is no
// entry (already answered, or never registered), so a request is answered
// once through here.
[[nodiscard]] std::optional<CodexApprovalReply> resolve_pending_codex_approval(CodexThreadState& state,
                                                                             const std::string& request_id,
                                                                             CodexApprovalDecision decision,
                                                                             std::optional<json::Value> answer);

}  // namespace qz::agents::codex
