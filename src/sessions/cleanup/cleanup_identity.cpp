/*
 * Compares a stored session row with an expected identity, field by field, and then rejects
 * identities with blank texts. Nothing is read from disk or git, so the answer is about the record
 * alone.
 */
#include "sessions/cleanup/cleanup_identity.hpp"

#include "core/white_space.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::sessions {

bool row_matches_cleanup_identity(const storage::PersistedSession& row, const CleanupIdentity& identity) {
  // A stored value that is absent differs from one that is empty, so an absent branch does not
  // equal an expected "".
  const auto equals = [](const std::optional<std::string>& stored, std::string_view expected) {
    return stored.has_value() && *stored == expected;
  };
  const bool exact = row.id == identity.session_id && row.isolation == "worktree" &&
                     row.project_path == identity.project_path && equals(row.worktree_path, identity.worktree_path) &&
                     equals(row.branch, identity.branch) && equals(row.base_tree_sha, identity.base_tree_sha);
  // Equality alone is not enough: a stored branch of " " equals an expected " " but identifies
  // nothing, so the pair is refused.
  return exact && !trim_white_space(identity.project_path).empty() && !trim_white_space(identity.worktree_path).empty() &&
         !trim_white_space(identity.branch).empty() && !trim_white_space(identity.base_tree_sha).empty();
}

}  // namespace qz::sessions
