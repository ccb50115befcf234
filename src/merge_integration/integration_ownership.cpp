#include "merge_integration/integration_ownership.hpp"

#include <filesystem>

#include "merge_integration/path_identity.hpp"

namespace qz::merge_integration {
namespace {

// Within `entry_path` as written, else (when the write path resolves)
// within the directory the entry resolved to when it was reserved, or
// resolves to now.
bool is_inside(std::string_view write_path, const std::optional<std::string>& canonical_write_path,
               const std::string& entry_path, const std::string& entry_key) {
  if (path_is_lexically_inside(write_path, entry_path)) return true;
  if (!canonical_write_path.has_value()) return false;
  if (!entry_key.empty() && path_is_lexically_inside(*canonical_write_path, entry_key)) return true;
  const auto canonical_entry = canonical_stored_path(entry_path);
  return canonical_entry.has_value() && path_is_lexically_inside(*canonical_write_path, *canonical_entry);
}

}  // namespace

bool integration_owns_path(const storage::ActiveMergeIntegrationEntry& entry, std::string_view write_path,
                           const std::optional<std::string>& canonical_write_path) {
  // Resolved once for both directories of the entry.
  const std::optional<std::string> canonical =
      canonical_write_path.has_value() ? canonical_write_path : canonical_stored_path(write_path);
  const bool in_worktree = is_inside(write_path, canonical, entry.source_worktree_path, entry.source_worktree_key);
  if (entry.decoded.has_value() && entry.decoded->integration_verified) return in_worktree;
  return in_worktree || is_inside(write_path, canonical, entry.project_path, entry.project_path_key);
}

}  // namespace qz::merge_integration
