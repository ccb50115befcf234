#pragma once
// Blocking bodies that asynchronous session and feature commands hand to the
// blocking pool (rt::run_blocking) and await: each takes its values by
// value, runs to its end on one pool thread and returns one result. None
// takes a lock of the session side.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/changelog/turn_changelog_capture.hpp"
#include "platform/process/captured_run.hpp"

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

// Runs `/bin/sh -c <command>` in a session of its own with PATH set to
// `path_value` (the rest of the environment inherited), stdin on /dev/null,
// both outputs captured, and waits for its end. A non-zero status is not a
// failure here: the caller reads the status and the output.
[[nodiscard]] process::CapturedRun run_install_command(std::string command, std::string path_value);

// Loads the settings at `settings_path`; "Changelog is disabled" when the
// changelog is off (no git command runs then); otherwise captures the turn,
// with code context as `changelogIncludeCodeContext` says.
Result<git::TurnChangelogCapture, std::string> capture_changelog_turn_if_enabled(
    storage::Database& database, git::TurnChangelogRequest request, std::filesystem::path settings_path);

}  // namespace qz::sessions
