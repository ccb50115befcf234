#pragma once
// Right after a session worktree is made or reattached: the project's
// node_modules (one directory link, only when manifests match) and its
// ignored environment files (links or copies) are shared into the session
// workspace. Never fails; every outcome is logged. Blocking.

#include <filesystem>

#include "worktree/share/env_files.hpp"

namespace qz::worktree {

// `workspace` is the folder inside the worktree that corresponds to the
// project folder (the worktree itself when the project is its repository's
// top).
void share_project_dependencies(const std::filesystem::path& project, const std::filesystem::path& workspace);
// The same from the project's ignored-files listing, already read.
void share_project_dependencies(const std::filesystem::path& project, const std::filesystem::path& workspace,
                                const IgnoredListing& listing);

}  // namespace qz::worktree
