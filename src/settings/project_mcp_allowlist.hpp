#pragma once
// The MCP allow-list a project's agent sessions start with.

#include <optional>
#include <string>
#include <vector>

namespace qz::settings {

// The project's `mcpAllowlistByProject` entry from freshly loaded settings
// (the key is the project path exactly as the session records it); none
// without an entry or when the settings cannot be read. Blocking.
[[nodiscard]] std::optional<std::vector<std::string>> load_project_mcp_allowlist(const std::string& project_path);

}  // namespace qz::settings
