#pragma once
// Sharing the project's installed node_modules into a session workspace as
// one directory symlink, only when the manifest and lock files of both sides
// are provably identical. Best effort: the outcome is logged, never raised.
// Blocking (file system).

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qz::worktree {

enum class DependencyLinkOutcome : std::uint8_t {
  kLinked,                     // a link was made and leads to the project's node_modules
  kAlreadyLinked,              // the workspace's node_modules already is the project's
  kNoInstalledDependencies,    // the project has no node_modules directory
  kLockfileMismatch,           // package.json or a lock file differs, is one-sided, or none exists
  kWorktreeDependenciesExist,  // the workspace has a node_modules entry of its own
  kLinkFailed,                 // no usable link could be made
};
[[nodiscard]] std::string_view dependency_outcome_name(DependencyLinkOutcome outcome);

// Both read whole; identical bytes, or identical once every CR LF is read as
// LF (a trailing line feed still matters). A read failure is a mismatch.
[[nodiscard]] bool dependency_files_match(const std::filesystem::path& a, const std::filesystem::path& b);

// Decides and, when everything matches, links workspace/node_modules to
// project/node_modules (a directory symlink, verified to lead there).
[[nodiscard]] DependencyLinkOutcome link_shared_node_modules(const std::filesystem::path& project,
                                                             const std::filesystem::path& workspace);

}  // namespace qz::worktree
