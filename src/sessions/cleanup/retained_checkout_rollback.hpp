#pragma once
// Throwing away the uncommitted work of a retained checkout (a preserved
// session worktree) back to the commit the user reviewed. Blocking (git).

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::sessions {

// Refuses unless the checkout is still on `branch` at `head` ("The retained
// checkout changed after the preview. Refresh and confirm again."), then
// `git reset --hard {head}` ("Couldn't roll back tracked changes in the
// retained checkout: {error}") and `git clean -fd` ("Couldn't remove
// untracked files from the retained checkout: {error}"), and proves the
// checkout clean ("Some uncommitted files could not be discarded; the branch
// remains in Merge Queue.").
Result<void, std::string> roll_back_retained_checkout(const std::filesystem::path& checkout, const std::string& branch,
                                                      const std::string& head);

}  // namespace qz::sessions
