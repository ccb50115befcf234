#pragma once
// The branch and HEAD of a scope's workspace as git sees them now. Read in
// the workspace itself, so that a session worktree reports its own branch,
// not the main checkout's. Blocking.

#include <chrono>
#include <optional>
#include <string>

namespace qz::project_context {

struct LiveGitHead {
  bool is_git = false;
  std::optional<std::string> branch;  // none when detached
  std::optional<std::string> head;    // none before the first commit
};

[[nodiscard]] LiveGitHead read_live_git_head(const std::string& workspace_path, std::chrono::milliseconds limit);

}  // namespace qz::project_context
