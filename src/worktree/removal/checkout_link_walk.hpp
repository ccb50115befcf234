#pragma once
// The walk that refuses, inside a checkout about to be deleted, every
// symbolic link the system did not make and git does not track. Links are
// never followed, so a linked folder is never entered. Writes nothing.
// Blocking (file system, one git run per link).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::worktree {

// Walks `directory` (the checkout itself at first) depth first. A link is
// accepted when it is the shared node_modules link of the session workspace,
// an environment-file link of the project, or a link git tracks (mode
// 120000) at exactly its path; anything else fails with "Checkout contains
// an unowned symbolic link or reparse point: {relative path}".
Result<void, std::string> walk_checkout_for_unowned_links(const std::filesystem::path& project,
                                                          const std::filesystem::path& checkout,
                                                          const std::filesystem::path& session_workspace,
                                                          const std::filesystem::path& directory);

// Whether `entry` is `<session workspace>/node_modules` and the same file as
// the project's node_modules; every failure answers false.
[[nodiscard]] bool is_shared_node_modules_link(const std::filesystem::path& project,
                                               const std::filesystem::path& session_workspace,
                                               const std::filesystem::path& entry);

}  // namespace qz::worktree
