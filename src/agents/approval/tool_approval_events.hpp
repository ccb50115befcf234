#pragma once
// The payloads of the "tool-approval-request" and "tool-approval-dismiss"
// events: written as compact JSON text for the interface and as JSON values
// for the session event routing and the remote event bus. Both carry the
// session under "brindleSessionId", one of the keys the routing looks for.

#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "core/json/value.hpp"

namespace qz::agents {

struct ToolApprovalRequest {
  std::string request_id;
  std::string brindle_session_id;
  std::string tool_name;
  json::Value tool_input;  // as the agent sent it
};

struct ToolApprovalDismiss {
  std::string request_id;
  std::string brindle_session_id;
  std::optional<std::string> reason;  // the member is left out without one
};

[[nodiscard]] json::Value to_json_value(const ToolApprovalRequest& request);
[[nodiscard]] json::Value to_json_value(const ToolApprovalDismiss& dismiss);
// Compact: {"requestId":..,"brindleSessionId":..,"toolName":..,"toolInput":..}.
[[nodiscard]] std::string to_json_text(const ToolApprovalRequest& request);
[[nodiscard]] std::string to_json_text(const ToolApprovalDismiss& dismiss);

// An AgentId as a JSON member value: "claude_code", "codex", "opencode", "grok".
[[nodiscard]] json::Value agent_id_value(AgentId id);

}  // namespace qz::agents
