#pragma once
// The registered worktrees of a repository and the read-only probes that
// creation, rollback and removal ask about a checkout. None changes a
// repository or a file, but for the index refresh a status is asked for
// (StatusIndexUse::kRefresh). Blocking (git and file system).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/worktrees/worktree_list.hpp"

namespace qz::worktree {

// "git worktree list --porcelain", every failure reported: "Cannot inspect
// the worktree registry outside a Git repository", git's own error, or
// "Git worktree registry output is not valid UTF-8: {error}". Entries in
// listing order, the first one the main worktree.
Result<std::vector<git::WorktreeListEntry>, std::string> list_worktree_registry(const std::filesystem::path& folder);

// The lenient canonical byte form of a path: two paths are one worktree
// when their keys are equal (Linux paths are not case-folded).
[[nodiscard]] std::string registry_path_key(const std::filesystem::path& path);
[[nodiscard]] bool is_path_registered(const std::vector<git::WorktreeListEntry>& entries,
                                      const std::filesystem::path& path);

// What the status may do to the checkout's index: only read it, or write
// back the stat data it refreshed (git::GitCommand::refreshes_index), for a
// checkout whose agent is stopped and that the caller holds the locks of.
// The answer is the same; a later status of the same files is cheaper.
enum class StatusIndexUse : std::uint8_t { kReadOnly, kRefresh };

// Whether the checkout has no change, untracked files included, apart from
// the shared node_modules link of its session workspace and the files the
// core wrote into it that still hold what was written
// (agents/workspace_written_files.hpp). Git's failure is
// "Could not inspect checkout status: {error}".
Result<bool, std::string> checkout_status_is_clean(const std::filesystem::path& project,
                                                  const std::filesystem::path& checkout,
                                                  const std::filesystem::path& session_workspace,
                                                  StatusIndexUse index_use = StatusIndexUse::kReadOnly);

// The git status that checkout_status_is_clean reads (its records), for a
// caller that runs it beside other checks; its failure has the same text.
Result<std::string, std::string> read_checkout_status(const std::filesystem::path& checkout,
                                                      StatusIndexUse index_use = StatusIndexUse::kReadOnly);
// checkout_status_is_clean with that status already read; the same answers
// and errors, in the same order.
Result<bool, std::string> checkout_status_is_clean(const std::filesystem::path& project,
                                                  const std::filesystem::path& checkout,
                                                  const std::filesystem::path& session_workspace,
                                                  Result<std::string, std::string> status);

// Whether HEAD or its upstream (run in `folder`) contains `commit`; false on
// every failure.
[[nodiscard]] bool commit_reached_by_head_or_upstream(const std::filesystem::path& folder, std::string_view commit);
// The checkout's HEAD commit is reached by the project's HEAD or upstream.
[[nodiscard]] bool checkout_head_reached(const std::filesystem::path& project, const std::filesystem::path& checkout);

// The administrative folder ("<common>/worktrees/<name>") that a linked
// checkout's ".git" file names, when that folder's "gitdir" names the
// checkout back. Read from the files alone, without git: it answers also for
// a checkout git cannot open.
[[nodiscard]] std::optional<std::filesystem::path> linked_checkout_admin_folder(const std::filesystem::path& checkout);

// The reason in the administrative folder's "locked" file, trimmed; nothing
// when the checkout is not locked (or its folder cannot be read).
[[nodiscard]] std::optional<std::string> linked_checkout_lock_reason(const std::filesystem::path& checkout);

// The repository folder of a linked checkout: the work tree of the common
// git folder its administrative folder belongs to (the folder holding that
// ".git"); nothing when it cannot be read or the repository is bare.
[[nodiscard]] std::optional<std::filesystem::path> linked_checkout_project(const std::filesystem::path& checkout);

// Whether anything but (nested) empty plain directories lies below `dir`.
// Links are content and never followed; every failure answers true.
[[nodiscard]] bool has_non_directory_content(const std::filesystem::path& dir);

}  // namespace qz::worktree
