/*
 * Picks the folder a session works in: the containment check's answer when it succeeded, otherwise
 * a fallback that depends on where the project sits in its repository.
 */
#include "worktree/create/checkout_containment.hpp"

#include "git/worktrees/checkout_containment.hpp"
#include "git/worktrees/checkout_location.hpp"

namespace qz::worktree {

Result<std::filesystem::path, std::string> validate_session_workspace(const std::filesystem::path& project,
                                                                     const std::filesystem::path& worktree) {
  return session_workspace_from(project, worktree, git::check_isolated_checkout_containment(project, worktree));
}

Result<std::filesystem::path, std::string> session_workspace_from(
    const std::filesystem::path& project, const std::filesystem::path& worktree,
    const Result<std::filesystem::path, std::string>& contained) {
  if (contained) return contained;
  // If either read fails, its own error is returned in place of the containment failure.
  QZ_TRY(auto project_dir, git::canonicalize_labeled(project, "project workspace"));
  QZ_TRY(std::string prefix, git::read_project_prefix(project_dir));
  // A project in a subfolder has a prefix, so it gets the containment failure back.
  if (prefix.empty()) return worktree;
  return contained;
}

}  // namespace qz::worktree
