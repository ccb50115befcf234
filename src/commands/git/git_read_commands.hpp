/*
 * Declares coroutines that take their path by value, so it stays valid while they are suspended.
 * Branch and status return plain records and cannot report an error, while the source change reads
 * return a Result whose error is text.
 */
#pragma once
// The git panel's read commands: thin arms over the bodies in src/git.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/history/git_log.hpp"
#include "git/history/working_diff.hpp"
#include "git/status/project_git_status.hpp"
#include "git/status/worktree_source_changes.hpp"

namespace qz::commands {

boost::asio::awaitable<git::ProjectGitBranch> get_git_branch(std::string project_path);
boost::asio::awaitable<git::ProjectGitStatus> get_git_status(std::string project_path);
boost::asio::awaitable<Result<git::WorktreeSourceChanges, std::string>> get_worktree_source_changes(
    std::string project_path);
boost::asio::awaitable<Result<git::WorktreeSourceChanges, std::string>> get_worktree_source_changes_light(
    std::string project_path);

}  // namespace qz::commands
