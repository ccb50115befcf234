#include "agents/approval/tool_approval_events.hpp"

#include "core/json/writer.hpp"

namespace qz::agents {

json::Value to_json_value(const ToolApprovalRequest& request) {
  return json::Value(json::Object{{"requestId", json::Value(request.request_id)},
                                  {"brindleSessionId", json::Value(request.brindle_session_id)},
                                  {"toolName", json::Value(request.tool_name)},
                                  {"toolInput", request.tool_input}});
}

json::Value to_json_value(const ToolApprovalDismiss& dismiss) {
  json::Object object{{"requestId", json::Value(dismiss.request_id)},
                      {"brindleSessionId", json::Value(dismiss.brindle_session_id)}};
  if (dismiss.reason) object.insert_or_assign("reason", json::Value(*dismiss.reason));
  return json::Value(std::move(object));
}

std::string to_json_text(const ToolApprovalRequest& request) { return json::to_string(to_json_value(request)); }
std::string to_json_text(const ToolApprovalDismiss& dismiss) { return json::to_string(to_json_value(dismiss)); }

json::Value agent_id_value(AgentId id) { return json::Value(agent_id_code(id)); }

}  // namespace qz::agents
