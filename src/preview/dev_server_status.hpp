#pragma once
// Status of a project's preview dev server, logged by its debug name
// ("[preview] Cleaning up stale dev server for <project> (status: <name>, terminal: <id>)").

#include <cstdint>
#include <string_view>

namespace qz::preview {

enum class DevServerStatus : std::uint8_t { kStarting, kScanning, kProbing, kDetected, kFailed };

std::string_view debug_name(DevServerStatus status);

}  // namespace qz::preview
