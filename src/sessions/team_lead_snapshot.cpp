/*
 * Copies the workspace fields out of a live session record and later checks such a snapshot
 * against the project and a folder due for removal. The check branches on the isolation mode and
 * stops at the first rule broken, returning its message as a plain string. It only reads paths and
 * changes nothing on disk.
 */
#include "sessions/team_lead_snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "platform/fs/path_identity.hpp"

namespace qz::sessions {

namespace {

// Whether `inner` is `outer` or below it, name by name, after resolving both
// as far as they exist (links followed).
bool path_inside(const std::string& inner, const std::string& outer) {
  // Both sides are resolved the same way, so a link in one path does not make it look unrelated to
  // the other. A path that cannot be resolved is compared as given.
  const auto resolved_inner = platform::canonicalize_allowing_missing_tail(inner);
  const auto resolved_outer = platform::canonicalize_allowing_missing_tail(outer);
  const std::filesystem::path in = resolved_inner.value_or(std::filesystem::path(inner));
  const std::filesystem::path out = resolved_outer.value_or(std::filesystem::path(outer));
  // The walk stops at the first differing name or at the shorter path's end, so outer is a prefix
  // exactly when it is used up. With outer /a/b, inner /a/b/c passes and so does /a/b itself,
  // while /a/bc fails because whole names are compared.
  auto [outer_end, inner_at] = std::mismatch(out.begin(), out.end(), in.begin(), in.end());
  return outer_end == out.end();
}

}  // namespace

TeamLeadWorkspaceSnapshot capture_team_lead_snapshot(const agents::LiveSessionRecord& record) {
  return TeamLeadWorkspaceSnapshot{.isolation = record.isolation,
                                   .worktree_path = record.worktree_path,
                                   .workspace_path = record.workspace_path,
                                   .branch = record.branch,
                                   .base_tree_sha = record.base_tree_sha,
                                   .was_connected = record.status == agents::LiveSessionStatus::kConnected};
}

Result<void, std::string> validate_pre_team_workspace_snapshot(const std::string& project_path,
                                                               const TeamLeadWorkspaceSnapshot& snapshot,
                                                               const std::optional<std::string>& path_to_remove) {
  if (snapshot.isolation == "worktree") {
    if (!snapshot.worktree_path) return fail(std::string("The pre-Team worktree snapshot has no checkout path."));
    if (!snapshot.workspace_path) {
      return fail(std::string("The pre-Team worktree snapshot has no effective workspace path."));
    }
    if (!path_inside(*snapshot.workspace_path, *snapshot.worktree_path)) {
      return fail(std::string("The pre-Team effective workspace is outside its saved worktree."));
    }
    // Without a path to remove there is nothing to protect, and this test is skipped.
    if (path_to_remove && platform::paths_match_normalized(*path_to_remove, *snapshot.worktree_path)) {
      return fail(std::string("Rollback refused to remove the lead's pre-existing worktree."));
    }
    return {};
  }
  if (snapshot.isolation == "shared") {
    if (snapshot.worktree_path || snapshot.branch) {
      return fail(std::string("The pre-Team shared workspace snapshot contains worktree identity."));
    }
    // A missing workspace path is accepted here, unlike in the worktree case; a present one must
    // match the project itself, so a subfolder is refused.
    if (snapshot.workspace_path && !platform::paths_match_normalized(*snapshot.workspace_path, project_path)) {
      return fail(std::string("The pre-Team shared workspace snapshot points outside the project."));
    }
    return {};
  }
  // The mode is free text, so any other value, an empty one included, is refused rather than
  // treated as shared.
  return fail(fmt::format("Unknown pre-Team isolation mode `{}`.", snapshot.isolation));
}

}  // namespace qz::sessions
