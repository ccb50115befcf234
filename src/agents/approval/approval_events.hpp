#pragma once
// The payloads of the "tool-approval-request" and "tool-approval-dismiss"
// events: a question put to the user about one tool call, and its withdrawal.

#include <optional>
#include <string>
#include <tuple>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qz::agents {

struct ToolApprovalRequest {
  std::string request_id;
  std::string brindle_session_id;
  std::string tool_name;
  json::Value tool_input;  // null when the hook sent none
};

struct ToolApprovalDismiss {
  std::string request_id;
  std::string brindle_session_id;
  std::optional<std::string> reason;
};

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::ToolApprovalRequest> {
  using R = qz::agents::ToolApprovalRequest;
  static constexpr std::string_view name = "ToolApprovalRequest";
  static constexpr auto fields =
      std::make_tuple(field("requestId", &R::request_id), field("brindleSessionId", &R::brindle_session_id),
                      field("toolName", &R::tool_name), field("toolInput", &R::tool_input));
};

template <>
struct qz::json::RecordTraits<qz::agents::ToolApprovalDismiss> {
  using R = qz::agents::ToolApprovalDismiss;
  static constexpr std::string_view name = "ToolApprovalDismiss";
  static constexpr auto fields =
      std::make_tuple(field("requestId", &R::request_id), field("brindleSessionId", &R::brindle_session_id),
                      field("reason", &R::reason).skip_if_none());
};
