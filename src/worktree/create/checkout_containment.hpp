#pragma once
// Finding the folder inside an isolated checkout that corresponds to the
// opened project folder (the session workspace), refusing any way out of
// the checkout. Writes nothing. Blocking (git, file system).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

// Both must be existing directories of one repository (same git common
// folder); the checkout must be its checkout's top; the project's prefix is
// walked below it component by component, refusing ".git", anything that is
// not a plain name and any symlink. Failure texts: "{label} does not exist:
// {path}", "Cannot resolve {label}: {error}", "Isolated checkout belongs to a
// different Git repository", "Stored worktree path is not the isolated
// checkout root", "Git project prefix enters repository metadata", "Git
// project prefix escapes the repository root", "Session workspace traverses
// a symbolic link", "Session workspace does not exist: {first missing
// level}", "Cannot resolve session workspace: {error}", "Session workspace
// escapes the isolated checkout".
Result<std::filesystem::path, std::string> check_isolated_checkout_containment(const std::filesystem::path& project,
                                                                              const std::filesystem::path& checkout);

// The session workspace of a new worktree: the containment check's answer;
// when it fails, the worktree itself for a project at its repository's top,
// else the containment failure.
Result<std::filesystem::path, std::string> validate_session_workspace(const std::filesystem::path& project,
                                                                     const std::filesystem::path& worktree);

}  // namespace qz::worktree
