#pragma once
// The user's answer to a tool-approval card, carried to whoever waits for
// it: a Claude Code hook call parked in the approval server, or a Codex or
// ACP session that holds the request itself. Delivered at most once per
// request id; a request nobody owns is reported "unknown" so that the
// interface retires its card. Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "sessions/delivered_decisions.hpp"
#include "sessions/session_records.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// The decisions already delivered to Claude Code hook waiters, and the
// serialisation that makes the look-up, the send and the record of one
// request a single step. Managed state of the sessions subsystem.
//
// Lock order: `serial` is a leaf taken for the synchronous delivery only
// (no await, emit or file access under it), before the broker's pending
// table and the decision table.
class ApprovalDecisionLedger {
 public:
  std::mutex serial;
  sessions::DeliveredDecisions decisions;
};

struct ToolApprovalAnswer {
  std::string request_id;
  bool approved = false;
  // Null or missing is absent; an empty text stays an empty text.
  std::optional<std::string> reason = {};
};

enum class HookWaiterDelivery { kDelivered, kNoWaiter };

// Hands `answer` to the Claude Code hook call parked under its request id,
// at most once per request id: an answer recorded before counts as
// delivered, a contradicting one fails ("Protocol error: approval {id} was
// already delivered with a different decision"), a waiter that has gone
// away fails ("Send failed: Claude approval waiter closed before accepting
// request {id}"); the failures are agent error texts, for the caller to
// prefix. With `owner_session` only a request parked for that session is
// released. No waiter is logged ("No pending approval for request_id: {id}").
Result<HookWaiterDelivery, std::string> deliver_to_hook_waiter(agents::AppState& state, ApprovalDecisionLedger& ledger,
                                                               const ToolApprovalAnswer& answer,
                                                               const std::optional<std::string>& owner_session);

// Failures: "Renderer approval decisions are disabled for
// orchestration-managed sessions"; "Failed to deliver approval {id} to
// Claude: Protocol error: approval {id} was already delivered with a
// different decision"; "Failed to deliver approval {id} to Claude: Send
// failed: Claude approval waiter closed before accepting request {id}";
// "Failed to deliver approval {id} to {kind} session {session}: {error}";
// or the orchestration look-up's own text.
boost::asio::awaitable<Result<sessions::ApprovalDelivery, std::string>> resolve_tool_approval(
    agents::AppState& state, ApprovalDecisionLedger& ledger, ToolApprovalAnswer answer);

}  // namespace qz::session_flows
