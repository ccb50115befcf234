#pragma once
// Undoing a failed `git worktree add`: the half-made checkout removed and
// unregistered, a branch the add created deleted by compare-and-swap, a
// branch that existed before left exactly as it was. Nothing that cannot be
// proven to be the add's own leftover is deleted; the answer is whether the
// repository is back as before, and every obstacle is logged as a warning.
// Takes no lock: it runs inside the caller's critical section. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::worktree {

enum class RollbackMode : std::uint8_t {
  kFreshBranch,        // the add was to create the branch
  kPreExistingBranch,  // the add checked out an existing branch
};

// The tip of refs/heads/<branch>: the id, nothing when the branch does not
// exist, or an error ("Git returned an empty tip for refs/heads/<branch>",
// git's error output).
Result<std::optional<std::string>, std::string> read_branch_tip(const std::filesystem::path& project,
                                                               std::string_view branch);

// `expected_tip`: the commit the fresh branch was created at (nothing when
// unknown: the branch is then kept), or the pre-existing branch's tip read
// before the add.
[[nodiscard]] bool rollback_failed_worktree_add(const std::filesystem::path& project,
                                                const std::filesystem::path& worktree_path, std::string_view branch,
                                                RollbackMode mode, const std::optional<std::string>& expected_tip);

// Complete: the low-disk failure when there is one, else `message`.
// Incomplete: "worktreeAddRollbackIncomplete:" and the compact JSON object
// {operation, worktreePath, branch, retryable:false}.
[[nodiscard]] std::string rollback_outcome_message(std::string_view message,
                                                   const std::optional<std::string>& low_disk_failure,
                                                   bool rollback_complete, const std::filesystem::path& worktree_path,
                                                   std::string_view branch, std::string_view operation);

}  // namespace qz::worktree
