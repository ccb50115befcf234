#pragma once
// Whether the reattach values of a session name a workspace that may be
// reused: a registered linked worktree root of the project's repository, an
// empty stale leftover of one whose branch still exists, or a missing path
// in managed storage whose branch exists. Blocking (file system and git);
// changes nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "worktree/disk/reattach_target.hpp"

namespace qz::worktree {

// The branch exists in the project ("rev-parse --verify refs/heads/<b>"
// prints something) and the path lies in managed worktree storage. A failed
// git run answers false without asking about the path.
[[nodiscard]] bool stale_reattach_allowed(const std::filesystem::path& project, std::string_view branch,
                                          const std::filesystem::path& path);

// `project` is canonical; both texts are trimmed and count as absent when
// blank. No target when nothing reusable is named; the refusals are listed
// with the messages they carry in the implementation.
Result<std::optional<ReattachTarget>, std::string> validate_reattach_target(
    const std::filesystem::path& project, std::string_view isolation,
    const std::optional<std::string>& reattach_worktree_path, const std::optional<std::string>& reattach_branch);

}  // namespace qz::worktree
