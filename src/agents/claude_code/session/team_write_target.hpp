#pragma once
// Where a Team worker's write target really lands: the target must resolve
// to a place strictly inside the Team workspace, and the route there must not
// pass through a link that could redirect the write. Fails closed: every
// doubt is a refusal text. Reads file-system metadata only, as it is now.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::agents {

// The target's path relative to the canonical workspace with "/" separators,
// or the refusal text. `target` is absolute or relative to the workspace.
Result<std::string, std::string> resolve_team_write_target(std::string_view workspace_path, std::string_view target);

// Every "\" turned into "/".
[[nodiscard]] std::string to_forward_slashes(std::string_view text);

}  // namespace qz::agents
