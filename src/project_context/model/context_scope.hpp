#pragma once
// The identity of a project-context scope: one project (a repository or a
// plain folder) seen through one workspace (a checkout or session worktree).
// Every worktree of one repository has the same project key as long as the
// project sits at the same place inside each; each workspace folder has its
// own workspace key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"

namespace qz::project_context {

struct ContextScope {
  std::string project_key;    // 64 lower-case hex
  std::string workspace_key;  // 64 lower-case hex
  std::string project_path;
  std::string workspace_path;
  std::optional<std::string> git_common_dir;
  std::optional<std::string> git_top_level;
  bool is_git = false;

  // "<project key>:<workspace key>"
  [[nodiscard]] std::string registry_key() const { return project_key + ":" + workspace_key; }
};

// SHA-256 over the parts joined by single NUL bytes, as 64 lower-case hex digits.
[[nodiscard]] std::string hash_identity_parts(const std::vector<std::string>& parts);

// Drops trailing "/" separators; a text made only of them stays as it is.
[[nodiscard]] std::string normalize_path_text(std::string_view text);

// Resolves both folders (canonical, links followed; the workspace defaults to
// the project) and asks git in the project folder for its common directory
// and top level (5 s each, through the contained runner); a project git does
// not answer for is a plain folder. Identity errors: "empty path cannot be
// identified", "path could not be resolved: <os text>". Blocking.
Result<ContextScope, ProjectContextError> identify_context_scope(std::string_view project_path,
                                                                 const std::optional<std::string>& workspace_path);

}  // namespace qz::project_context
