#pragma once
// Whether a stored session row is exactly the one a durable clean-up
// identity describes, before anything of the session is destroyed in its
// name. Texts are compared byte for byte (no path normalisation), and a
// blank expected value never matches, not even the same blank stored value.

#include <string_view>

namespace qz::storage {
struct PersistedSession;
}

namespace qz::sessions {

struct CleanupIdentity {
  std::string_view session_id;
  std::string_view project_path;
  std::string_view worktree_path;
  std::string_view branch;
  std::string_view base_tree_sha;
};

// True when the row has the id, isolation "worktree", the project path, and
// a worktree path, branch and base tree id all present and equal; and the
// four expected texts other than the id are not blank. Pure.
[[nodiscard]] bool row_matches_cleanup_identity(const storage::PersistedSession& row, const CleanupIdentity& identity);

}  // namespace qz::sessions
