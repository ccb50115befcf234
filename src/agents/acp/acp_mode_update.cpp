/*
 * Tries the two member names in order and returns the first string found, so a currentModeId of
 * another type falls through to modeId.
 */
#include "agents/acp/acp_mode_update.hpp"

#include "core/json/value.hpp"

namespace qz::agents::acp {

std::optional<std::string> acp_current_mode_id(const json::Value& notification) {
  for (const char* key : {"currentModeId", "modeId"}) {
    if (const json::Value* member = notification.find(key); member != nullptr && member->is_string()) {
      return *member->as_string();
    }
  }
  return std::nullopt;
}

}  // namespace qz::agents::acp
