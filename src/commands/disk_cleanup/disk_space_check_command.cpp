/*
 * Turns a session id away at the ownership check before any measuring starts, then measures on the
 * blocking pool and hands the answer back to the awaiting caller.
 */
#include "commands/disk_cleanup/disk_space_check_command.hpp"

#include "core/runtime/blocking_pool.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<worktree::SessionDiskSpaceCheck, std::string>> check_session_disk_space(
    worktree::CleanupSessionSources sessions, std::string debug_session_id, std::string project_path,
    std::string isolation, std::optional<std::string> reattach_worktree_path,
    std::optional<std::string> reattach_branch, std::optional<std::uint64_t> required_bytes) {
  auto owned = co_await worktree::ensure_low_disk_session_unowned(sessions, debug_session_id);
  if (!owned) co_return fail(std::move(owned.error()));
  // The strings move into the closure because it runs on another thread. The id can go only now,
  // since the check above still needed it.
  auto measure = [id = std::move(debug_session_id), project = std::move(project_path),
                  isolation = std::move(isolation), path = std::move(reattach_worktree_path),
                  branch = std::move(reattach_branch), required_bytes] {
    return worktree::measure_session_disk_space(id, project, isolation, path, branch, required_bytes);
  };
  auto joined = co_await rt::run_blocking(std::move(measure));
  // An empty joined means the task itself broke off; a failed measurement arrives inside *joined.
  if (!joined) co_return fail("Disk-space preflight task failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::commands
