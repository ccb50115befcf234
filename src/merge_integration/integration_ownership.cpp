#include "merge_integration/integration_ownership.hpp"

#include <filesystem>

#include "merge_integration/path_identity.hpp"

namespace qz::merge_integration {
namespace {

bool same_components(std::string_view a, std::string_view b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

bool canonical_match(std::string_view stored_path, const std::string& canonical_write_path) {
  const auto canonical = canonical_stored_path(stored_path);
  return canonical.has_value() && same_components(*canonical, canonical_write_path);
}

}  // namespace

bool integration_owns_path(const storage::ActiveMergeIntegrationEntry& entry, std::string_view write_path,
                           const std::optional<std::string>& canonical_write_path) {
  const bool in_worktree = path_is_inside(write_path, entry.source_worktree_path);
  if (!entry.decoded.has_value()) return in_worktree || path_is_inside(write_path, entry.project_path);
  if (entry.decoded->integration_verified) return in_worktree;
  if (in_worktree || path_is_inside(write_path, entry.project_path)) return true;
  if (!canonical_write_path.has_value()) return false;
  return canonical_match(entry.project_path, *canonical_write_path) ||
         canonical_match(entry.source_worktree_path, *canonical_write_path);
}

}  // namespace qz::merge_integration
