#pragma once
// AcpPermissionBridge: one ACP session's answer to its agent's
// `session/request_permission`. It tries, in order, the decisions that need
// no user (private review, a managed policy, no options, a response-only
// turn, an isolated read-only helper, the session's own project-context
// tools, the worktree deploy guard, the permission mode); when none decides
// it puts the request before the user: a pending entry under a new approval
// id, the "tool-approval-request" event, and a five-minute timer.
//
// The pending approvals map of the session state is the single hand-over
// point: the user's answer, the timer and the cancellation each answer only
// while the entry is there and take it out under the state lock, so every
// request is answered at most once. No lock is held while waiting, emitting
// or answering. Lock order: the delivered-decisions ledger before the state.
// Log target quillarbor_lib::agents::acp::permissions.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agents/acp/acp_permission_handler.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "agents/rpc/rpc_message.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents::acp {

inline constexpr std::chrono::seconds kAcpApprovalTimeout{300};
inline constexpr std::string_view kApprovalTimedOutNotice =
    "Tool approval timed out after 5 minutes and was denied. Send a new message to continue.";

// The answer of an orchestration's managed permission policy.
struct ManagedPermissionDecision {
  enum class Kind { kNoDecision, kAllowed, kDenied, kError };
  Kind kind = Kind::kNoDecision;
  std::string text;                        // the denial reason or the error
  std::optional<std::int64_t> deadline_ms;  // allowed until (Unix ms)
  // What an allow keeps held until its answer has been sent.
  std::shared_ptr<void> holds;
};

// What the bridge reaches outside its session. Every member must be set.
struct AcpBridgeServices {
  // Queues the result of an agent request; the failure's text when the
  // connection is closed.
  std::function<Result<void, std::string>(const rpc::RpcRequestId&, json::Value)> respond;
  // Emits a named event; false when it could not be emitted.
  std::function<bool(std::string_view, json::Value)> emit;
  std::function<bool(const std::string& session_id)> is_response_only;
  // The deploy guard's refusal for a shell command of the session, nothing
  // when it does not apply. Blocking.
  std::function<std::optional<std::string>(const std::string& session_id, const std::string& command)> deploy_guard;
  // The project-context auto-approval setting. Blocking.
  std::function<bool()> project_context_auto_approve;
  // The approval timer's wait.
  std::function<boost::asio::awaitable<void>(std::chrono::seconds)> sleep;
  std::function<std::int64_t()> now_ms;
  // Called once when the bridge goes (the session's hook token is revoked
  // then); may be empty.
  std::function<void()> on_release;
  // Absent: no managed policy. The spawn asks the application's
  // orchestration session registry.
  std::function<boost::asio::awaitable<ManagedPermissionDecision>(const std::string& session_id,
                                                                  const std::string& tool, const json::Value& input)>
      managed_policy;
};

class AcpPermissionBridge final : public AcpPermissionHandler,
                                  public std::enable_shared_from_this<AcpPermissionBridge> {
 public:
  using Ledger = sync::Guarded<std::map<std::string, json::Value>>;

  AcpPermissionBridge(std::string session_id, AgentId agent, AcpSharedState state, AcpBridgeServices services,
                      bool private_review, std::chrono::seconds approval_timeout = kAcpApprovalTimeout);
  ~AcpPermissionBridge() override;
  AcpPermissionBridge(const AcpPermissionBridge&) = delete;
  AcpPermissionBridge& operator=(const AcpPermissionBridge&) = delete;

  boost::asio::awaitable<void> handle_permission_request(rpc::RpcRequestId id, json::Value params) override;
  void cancel_pending_permissions() override;
  boost::asio::awaitable<Result<bool, AgentError>> deliver_approval_decision(std::string approval_id,
                                                                             bool approved) override;

  // The timer of one pending approval: after the time-out, a request still
  // pending is denied, dismissed and noticed.
  boost::asio::awaitable<void> run_approval_timeout(std::string approval_id);

  [[nodiscard]] Result<void, std::string> respond(const rpc::RpcRequestId& id, json::Value result) const;
  // "tool-approval-dismiss" {requestId, brindleSessionId}; false when not emitted.
  bool emit_tool_approval_dismiss(const std::string& approval_id) const;
  // A session_notice on "{agent}-chat-{session id}" of the session's own agent.
  void emit_session_notice(std::string_view message) const;

  [[nodiscard]] const std::string& session_id() const { return session_id_; }
  [[nodiscard]] const AcpSharedState& state() const { return state_; }
  // Delivered user decisions by approval id; taken before the state lock.
  [[nodiscard]] Ledger& ledger() { return ledger_; }
  [[nodiscard]] bool private_review() const { return private_review_; }
  // The private-review snapshot root; none until one is attached.
  void set_private_review_snapshot_root(std::filesystem::path root) { snapshot_root_ = std::move(root); }

 private:
  void answer(const rpc::RpcRequestId& id, const json::Array& options, bool allow) const;
  boost::asio::awaitable<bool> decided_by_policy(const rpc::RpcRequestId& id, const json::Value& tool_call,
                                                 const std::string& tool, bool title_named,
                                                 const json::Array& options);
  boost::asio::awaitable<void> ask_user(rpc::RpcRequestId id, json::Value tool_call, std::string tool,
                                        json::Array options);
  // Takes the pending entry out under the state lock; whoever gets it answers.
  std::optional<PendingAcpPermission> take_pending(const std::string& approval_id);

  std::string session_id_;
  AgentId agent_;
  AcpSharedState state_;
  AcpBridgeServices services_;
  bool private_review_;
  std::chrono::seconds approval_timeout_;
  std::optional<std::filesystem::path> snapshot_root_;
  Ledger ledger_;
};

}  // namespace qz::agents::acp
