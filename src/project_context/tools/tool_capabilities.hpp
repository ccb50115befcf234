#pragma once
// The tool capabilities the project-context bridge has issued: capability
// token -> the session it was issued to. A capability's tool URL
// (/pc-mcp/{capability}) is served only while its token is here.
//
// Lock order: a blocking leaf, held for one map operation; taken while the
// ContextBridgeSlot is held, never the other way round.

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sync/guarded.hpp"

namespace qz::project_context {

class ToolCapabilities {
 public:
  void issue(std::string token, std::string session_id);
  [[nodiscard]] bool contains(std::string_view token);
  // Removes every capability issued to the session.
  void revoke_session(std::string_view session_id);

 private:
  sync::Guarded<std::unordered_map<std::string, std::string>> by_token_;
};

}  // namespace qz::project_context
