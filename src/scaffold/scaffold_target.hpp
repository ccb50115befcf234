#pragma once
// Checks before a project is created: its name, its parent folder, that the
// target does not exist yet, and that the tools it needs are installed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::shell {
class ApplicationHandle;
}

namespace qz::scaffold {

// The refusal of a project name, or nothing when it may be used: not empty,
// shorter than 256 bytes, not starting with "-", "." or "_", and only letters,
// digits (Unicode ones included), "-", "_" and ".".
[[nodiscard]] std::optional<std::string> check_project_name(std::string_view name);

// Emits "validate" events and checks name, parent, target and tools in
// that order; with no tool list, git must be installed.
Result<void, std::string> validate_scaffold_target(const shell::ApplicationHandle& app, std::string_view name,
                                                   const std::filesystem::path& parent,
                                                   const std::filesystem::path& target,
                                                   const std::optional<std::vector<std::string>>& required_tools);

}  // namespace qz::scaffold
