#pragma once
// The policy added to the instructions of an agent working in an isolated
// git worktree: how the worktree shares node_modules and environment files
// with the user's primary checkout, and what must stay primary-checkout-only.

#include <filesystem>
#include <string>
#include <vector>

#include "worktree/share/env_files.hpp"

namespace qz::sessions {

// The ignored `.env` / `.env.*` files of the primary checkout (relative
// paths, byte order, at most 32) by how the worktree holds them.
struct WorktreeEnvFiles {
  std::vector<std::string> linked;       // the very same file
  std::vector<std::string> independent;  // a file of its own
  std::vector<std::string> absent;       // nothing there
};

// Whether both node_modules exist and are one folder (the worktree's a link).
[[nodiscard]] bool node_modules_shared_with_checkout(const std::filesystem::path& checkout,
                                                     const std::filesystem::path& worktree);

// Runs git in the checkout; a failed run gives three empty lists.
[[nodiscard]] WorktreeEnvFiles classify_worktree_env_files(const std::filesystem::path& checkout,
                                                           const std::filesystem::path& worktree);

[[nodiscard]] std::string isolated_worktree_policy_text(const std::filesystem::path& checkout,
                                                        const std::filesystem::path& worktree);
// The same from the checkout's ignored-files listing, already read.
[[nodiscard]] std::string isolated_worktree_policy_text(const std::filesystem::path& checkout,
                                                        const std::filesystem::path& worktree,
                                                        const worktree::IgnoredListing& listing);

}  // namespace qz::sessions
