#pragma once
// The project list's summary of a folder: whether it is a work tree, its
// branch, how many paths changed and when it was last committed and
// pushed. Never fails: a failing git read leaves its value empty.
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::git {

struct ProjectGitBranch {
  bool is_git_repo = false;
  std::optional<std::string> branch = std::nullopt;  // "HEAD" when detached
};

struct ProjectGitStatus {
  bool path_exists = false;
  bool is_git_repo = false;
  std::optional<std::string> branch = std::nullopt;
  std::uint32_t uncommitted_changes = 0;
  std::optional<std::string> last_commit_time = std::nullopt;
  std::optional<std::string> last_push_time = std::nullopt;
};

[[nodiscard]] ProjectGitBranch read_git_branch(const std::filesystem::path& folder);
// One "git status --porcelain=v2 --branch -z --untracked-files=all" and
// one "git show -s" (after the layout, kept per checkout); when the status
// cannot run, the reads one by one of read_git_status_step_by_step.
[[nodiscard]] ProjectGitStatus read_git_status(const std::filesystem::path& folder);
// The same read probe by probe: branch, HEAD, the changed and the untracked
// paths, the two commit dates.
[[nodiscard]] ProjectGitStatus read_git_status_step_by_step(const std::filesystem::path& folder);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ProjectGitBranch> {
  using R = git::ProjectGitBranch;
  static constexpr std::string_view name = "ProjectGitBranch";
  static constexpr auto fields = std::make_tuple(field("is_git_repo", &R::is_git_repo), field("branch", &R::branch));
};

template <>
struct RecordTraits<git::ProjectGitStatus> {
  using R = git::ProjectGitStatus;
  static constexpr std::string_view name = "ProjectGitStatus";
  static constexpr auto fields = std::make_tuple(
      field("path_exists", &R::path_exists), field("is_git_repo", &R::is_git_repo), field("branch", &R::branch),
      field("uncommitted_changes", &R::uncommitted_changes), field("last_commit_time", &R::last_commit_time),
      field("last_push_time", &R::last_push_time));
};

}  // namespace qz::json
