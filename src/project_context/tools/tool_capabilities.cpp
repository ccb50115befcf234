#include "project_context/tools/tool_capabilities.hpp"

#include <utility>

namespace qz::project_context {

void ToolCapabilities::issue(std::string token, std::string session_id) {
  by_token_.lock()->insert_or_assign(std::move(token), std::move(session_id));
}

bool ToolCapabilities::contains(std::string_view token) {
  auto table = by_token_.lock();
  return table->contains(std::string(token));
}

void ToolCapabilities::revoke_session(std::string_view session_id) {
  std::erase_if(*by_token_.lock(), [&](const auto& entry) { return entry.second == session_id; });
}

}  // namespace qz::project_context
