#pragma once
// The earlier isolated worktree a session resumes in, as validated for the
// disk admission, the clean-up preview and the clean-up execution.

#include <optional>
#include <string>

namespace qz::worktree {

struct ReattachTarget {
  std::string path;
  std::optional<std::string> branch;

  friend bool operator==(const ReattachTarget&, const ReattachTarget&) = default;
};

}  // namespace qz::worktree
