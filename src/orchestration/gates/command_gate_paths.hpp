#pragma once
// The folder a command gate runs in: the trimmed project path, resolved to its
// canonical bytes, and a directory. A path whose canonical form is not UTF-8
// is refused: its text would name another folder than the one approved.
// Reads the file system.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::orchestration {

// "Project path cannot be empty", "Cannot resolve command gate project path
// '{path}': {reason}", "Command gate project path is not a directory: {path}".
Result<std::string, std::string> resolve_command_gate_project_path(std::string_view project_path);

}  // namespace qz::orchestration
