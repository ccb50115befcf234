/*
 * Moves git reads onto the blocking pool and turns a failed pool task into something the caller
 * can use. The branch and status reads have no error channel, so they log a warning and answer
 * with an empty record. The two source inspections share one helper and report the failure as
 * text.
 */
#include "commands/git/git_read_commands.hpp"

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/status/source_inspection.hpp"

namespace qz::commands {
namespace git_read_commands_detail {

constexpr const char* kGitCommandsTarget = "quillarbor_lib::commands::git";

// Takes the inspection as a function pointer so that the full and light commands differ in that
// argument alone. The path string is owned by the job and converts to a filesystem path when the
// inspection is called.
boost::asio::awaitable<Result<git::WorktreeSourceChanges, std::string>> run_inspection(
    Result<git::WorktreeSourceChanges, std::string> (*inspect)(const std::filesystem::path&), std::string path) {
  auto job = [inspect, path = std::move(path)] { return inspect(path); };
  auto inspected = co_await rt::run_blocking(std::move(job));
  if (!inspected.has_value()) co_return fail("Worktree source inspection failed: " + inspected.error().display());
  co_return std::move(*inspected);
}

}  // namespace git_read_commands_detail

boost::asio::awaitable<git::ProjectGitBranch> get_git_branch(std::string project_path) {
  auto job = [path = std::move(project_path)] { return git::read_git_branch(path); };
  auto branch = co_await rt::run_blocking(std::move(job));
  if (branch.has_value()) co_return std::move(*branch);
  QZ_LOG_WARN(git_read_commands_detail::kGitCommandsTarget, "[git] branch worker failed: {}", branch.error().display());
  // A default record reaches the caller in place of an error, so the log line above is the one
  // trace of the failed task.
  co_return git::ProjectGitBranch{};
}

boost::asio::awaitable<git::ProjectGitStatus> get_git_status(std::string project_path) {
  auto job = [path = std::move(project_path)] { return git::read_git_status(path); };
  auto status = co_await rt::run_blocking(std::move(job));
  if (status.has_value()) co_return std::move(*status);
  QZ_LOG_WARN(git_read_commands_detail::kGitCommandsTarget, "[git] status worker failed: {}", status.error().display());
  co_return git::ProjectGitStatus{};
}

boost::asio::awaitable<Result<git::WorktreeSourceChanges, std::string>> get_worktree_source_changes(
    std::string project_path) {
  return git_read_commands_detail::run_inspection(&git::inspect_worktree_source_changes, std::move(project_path));
}

boost::asio::awaitable<Result<git::WorktreeSourceChanges, std::string>> get_worktree_source_changes_light(
    std::string project_path) {
  return git_read_commands_detail::run_inspection(&git::inspect_worktree_source_changes_light, std::move(project_path));
}

}  // namespace qz::commands
