#pragma once
// The session workspace of a new worktree: the folder inside it that
// corresponds to the opened project folder, found by the one containment
// check (git/worktrees/checkout_containment). Writes nothing. Blocking (git,
// file system).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

// The containment check's answer; when it fails, the worktree itself for a
// project at its repository's top, else the containment failure.
Result<std::filesystem::path, std::string> validate_session_workspace(const std::filesystem::path& project,
                                                                     const std::filesystem::path& worktree);
// The same from the containment check's answer, already had.
Result<std::filesystem::path, std::string> session_workspace_from(
    const std::filesystem::path& project, const std::filesystem::path& worktree,
    const Result<std::filesystem::path, std::string>& contained);

}  // namespace qz::worktree
