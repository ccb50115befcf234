#pragma once
// Small path facts the disk clean-up asks about a session checkout.
// Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

// Whether `entry` is an environment file the system linked into the session
// workspace: below the workspace by plain components only, named ".env" or
// ".env.*", and the same file as the project's file at that relative path.
// Writes nothing; every failure answers false.
[[nodiscard]] bool is_shared_env_file(const std::filesystem::path& project, const std::filesystem::path& workspace,
                                     const std::filesystem::path& entry);

}  // namespace qz::worktree
