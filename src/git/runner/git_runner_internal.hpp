#pragma once
// The git child itself, shared by the runner and the reader of the
// repository's own configuration (which must not read that configuration
// again before its own runs). Blocking.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

// The git found on the search path, looked up once.
[[nodiscard]] std::optional<std::filesystem::path> search_path_git();

// Runs `program` with `argv_tail` (everything after the program) and exactly
// `env` in `folder`. Failure texts name `shown_args` ("git timed out after
// 10s: git <shown_args>").
Result<GitRunOutput, GitRunError> spawn_git_child(const std::filesystem::path& program,
                                                  std::vector<std::string> argv_tail, std::vector<std::string> env,
                                                  const std::filesystem::path& folder,
                                                  const std::vector<std::string>& shown_args,
                                                  std::chrono::milliseconds limit,
                                                  const process::RunningChildHook& on_started);

}  // namespace qz::git
