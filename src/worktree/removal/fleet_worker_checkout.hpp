#pragma once
// Whether a worker folder is a live, registered, isolated linked worktree of
// the same repository as a target workspace. Reads only. Blocking (git).
// Within a git::RepositoryFactsScope the worker's entry is read from its own
// administration folder; otherwise from the listing of every worktree.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/worktrees/worktree_list_entry.hpp"

namespace qz::worktree {

// The worker's registry entry (its prunable flag cleared), or the first
// failure: "Fleet target workspace does not exist: {path}", "Fleet worker
// workspace belongs to a different Git repository.", "Fleet worker workspace
// is not a live checkout registered to this repository.", "Fleet merge
// source must be an isolated worker checkout." and the like.
Result<git::WorktreeListEntry, std::string> verify_fleet_worker_checkout(const std::filesystem::path& target,
                                                                         const std::filesystem::path& worker);

}  // namespace qz::worktree
