#pragma once
// Blocking bodies that asynchronous session and feature commands hand to the
// blocking pool (rt::run_blocking) and await: each takes its values by
// value, runs to its end on one pool thread and returns one result. None
// takes a lock of the session side. The install command's run is
// scaffold::run_install_command.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::sessions {

// The branch of the directory's main checkout (the worktree registry's
// first entry); nothing on a detached HEAD, outside a repository, or when
// the registry cannot be read.
[[nodiscard]] std::optional<std::string> find_main_checkout_branch(std::filesystem::path directory);

struct FailedStartWorktreeProbe {
  bool inside_work_tree = false;
  bool gone = false;  // the folder is missing and the registry no longer names it
  friend bool operator==(const FailedStartWorktreeProbe&, const FailedStartWorktreeProbe&) = default;
};

// Whether a failed start's worktree is gone. Only the registry read fails
// (with its text); a folder whose metadata cannot be read counts as missing.
// The work-tree probe runs one at a time in the process.
Result<FailedStartWorktreeProbe, std::string> probe_failed_start_worktree(std::filesystem::path repository,
                                                                          std::filesystem::path worktree);

}  // namespace qz::sessions
