#pragma once
// What the monitor view reads of a project's repository: whether it is one,
// its origin's URL and default branch, and the branch checked out. Every run
// goes through the contained git runner with its 10-second read limit.
// Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::monitor {

struct GitCheckResult {
  bool is_repo = false;
  std::optional<std::string> remote_url;
  std::optional<std::string> default_branch;  // without "origin/"
  std::optional<std::string> current_branch;  // "HEAD" when detached
};

// git <args> in the folder: its trimmed standard output as valid UTF-8; none
// when git cannot run, fails, runs out of time or prints nothing.
[[nodiscard]] std::optional<std::string> run_monitor_git(const std::filesystem::path& folder,
                                                         std::vector<std::string> args);

// Never fails: a folder that is no work tree gives is_repo false and nothing
// else. A repository without commits has no current branch to name.
[[nodiscard]] GitCheckResult check_monitor_repo(const std::filesystem::path& folder);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::GitCheckResult> {
  using R = monitor::GitCheckResult;
  static constexpr std::string_view name = "GitCheckResult";
  static constexpr auto fields =
      std::make_tuple(field("isRepo", &R::is_repo), field("remoteUrl", &R::remote_url),
                      field("defaultBranch", &R::default_branch), field("currentBranch", &R::current_branch));
};
