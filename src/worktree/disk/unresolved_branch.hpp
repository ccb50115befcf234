#pragma once
// Why a session worktree offered for clean-up fails its re-check when the
// branch recorded for it no longer resolves in the project's repository
// (the ref is gone, git cannot run or times out, or prints nothing).

#include <string_view>

namespace qz::worktree {

[[nodiscard]] constexpr std::string_view unresolved_branch_message() { return "The recorded branch no longer resolves"; }

}  // namespace qz::worktree
