#pragma once
// Reading the mode id out of an ACP "current_mode_update" session notification.

#include <optional>
#include <string>

namespace qz::json {
class Value;
}

namespace qz::agents::acp {

// `currentModeId` when it is a JSON string, else `modeId` when that is a JSON
// string, else absent (members of other JSON types count as missing). The
// event handling stores an absent result as the empty mode id.
std::optional<std::string> acp_current_mode_id(const json::Value& notification);

}  // namespace qz::agents::acp
