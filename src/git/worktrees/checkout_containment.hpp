#pragma once
// Where a session's project folder lies inside its isolated checkout, proven
// rather than assumed: both belong to one repository, the checkout path is
// the top of its checkout, and the project's prefix is walked inside the
// checkout component by component without a link or a step outside.
// Writes nothing. Blocking (git): call from the blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::git {

// The canonical session workspace, or the refusal: "project workspace does
// not exist: <path>", "Cannot resolve project workspace: <error>",
// "isolated checkout does not exist: <path>", "Cannot resolve isolated
// checkout: <error>", "Isolated checkout belongs to a different Git
// repository", "Stored worktree path is not the isolated checkout root",
// the prefix read's own failure, "Git project prefix enters repository
// metadata", "Git project prefix escapes the repository root", "Session
// workspace does not exist: <first missing level>", "Session workspace
// traverses a symbolic link", "Cannot resolve session workspace: <error>"
// or "Session workspace escapes the isolated checkout" (also for a file
// where the workspace folder should be).
Result<std::filesystem::path, std::string> check_isolated_checkout_containment(const std::filesystem::path& project,
                                                                              const std::filesystem::path& checkout);

}  // namespace qz::git
