/*
 * Builds the reply to a pending Codex approval request, choosing the body's members by the kind of
 * request and carrying over its request id. Resolving first takes the request out of the thread
 * state and then hands it to the builder, so an id with nothing pending gives no reply.
 */
#include "agents/codex/approvals/codex_approval_reply.hpp"

#include <array>

namespace qz::agents::codex {

namespace codex_approval_reply_detail {

// Both tables are indexed by the decision's numeric value, so their order must follow the enum:
// index 1 is "decline" for a command execution and "denied" for an exec command.
constexpr std::array<std::string_view, 3> kItemDecisions = {"accept", "decline", "cancel"};
constexpr std::array<std::string_view, 3> kLegacyDecisions = {"approved", "denied", "abort"};

}  // namespace codex_approval_reply_detail

CodexApprovalReply build_response_for(const PendingCodexApproval& pending, CodexApprovalDecision decision,
                                      std::optional<json::Value> answer) {
  using namespace codex_approval_reply_detail;
  const auto index = static_cast<std::size_t>(decision);
  // An answer counts only with an approval; one that comes with another decision is dropped.
  const bool answered = decision == CodexApprovalDecision::kApprove && answer.has_value();
  json::Object result;
  switch (pending.kind) {
    case CodexApprovalKind::kCommandExecution:
    case CodexApprovalKind::kFileChange:
      result.append_unchecked("decision", kItemDecisions[index]);
      break;
    case CodexApprovalKind::kExecCommand:
    case CodexApprovalKind::kApplyPatch:
      result.append_unchecked("decision", kLegacyDecisions[index]);
      break;
    case CodexApprovalKind::kMcpElicitation:
      result.append_unchecked("action", kItemDecisions[index]);
      // Without a usable answer this is a default value, where the two kinds below send an empty
      // object.
      result.append_unchecked("content", answered ? std::move(*answer) : json::Value());
      break;
    case CodexApprovalKind::kPermissions:
      result.append_unchecked("scope", "turn");
      // This reply has no decision member, so declining and cancelling look alike: both send empty
      // permissions.
      result.append_unchecked("permissions", answered ? std::move(*answer) : json::Value(json::Object()));
      break;
    case CodexApprovalKind::kUserInput:
      result.append_unchecked("answers", answered ? std::move(*answer) : json::Value(json::Object()));
      break;
  }
  return CodexApprovalReply{pending.request_id, json::Value(std::move(result))};
}

std::optional<CodexApprovalReply> resolve_pending_codex_approval(CodexThreadState& state,
                                                                 const std::string& request_id,
                                                                 CodexApprovalDecision decision,
                                                                 std::optional<json::Value> answer) {
  auto pending = state.remove_pending_server_request(request_id);
  if (!pending) return std::nullopt;
  return build_response_for(*pending, decision, std::move(answer));
}

}  // namespace qz::agents::codex
