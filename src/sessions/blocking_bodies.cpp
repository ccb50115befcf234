/*
 * Asks git and the file system about worktrees: which branch the main checkout is on, and what is
 * left of a worktree whose start failed. Both entry points rest on the same registry listing, but
 * one turns a failed listing into "no branch" while the other hands the error back. The probe
 * combines three separate observations, namely git's answer inside the folder, the folder's
 * presence on disk and the registry's entries. Just the first of these runs under the process-wide
 * mutex.
 */
#include "sessions/blocking_bodies.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/app_error.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/path_identity.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::sessions {
namespace {

// git probes of a failed start's worktree run one at a time: concurrent
// rollbacks must not race each other's view of the same folder.
std::mutex& work_tree_probe_mutex() {
  // A function-local static is built on first use, and C++ makes that first use thread-safe, so
  // pool threads share one mutex without any start-up order to keep.
  static std::mutex mutex;
  return mutex;
}

bool is_inside_work_tree_serialized(const std::filesystem::path& folder) {
  std::lock_guard lock(work_tree_probe_mutex());
  // Comparing against an engaged optional makes no answer count as false, just like a printed
  // "false", which git gives inside a .git directory.
  return git::git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) == std::optional<std::string>("true");
}

}  // namespace

std::optional<std::string> find_main_checkout_branch(std::filesystem::path directory) {
  auto entries = worktree::list_worktree_registry(directory);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    // The entry's branch is itself optional, so a detached main checkout ends the search here with
    // nothing.
    if (entry.is_main) return entry.branch;
  }
  return std::nullopt;
}

Result<FailedStartWorktreeProbe, std::string> probe_failed_start_worktree(std::filesystem::path repository,
                                                                          std::filesystem::path worktree) {
  FailedStartWorktreeProbe probe;
  probe.inside_work_tree = is_inside_work_tree_serialized(worktree);
  struct stat status {};
  // lstat does not follow links, so a symbolic link at this path counts as present even when its
  // target is gone.
  const bool missing = ::lstat(worktree.c_str(), &status) != 0;
  QZ_TRY(auto entries, worktree::list_worktree_registry(repository));
  bool listed = false;
  for (const auto& entry : entries) {
    if (platform::paths_match_normalized(entry.path, worktree.string())) listed = true;
  }
  // Both halves are needed: a folder deleted by hand that the registry still lists gives missing =
  // true and listed = true, so gone stays false.
  probe.gone = missing && !listed;
  return probe;
}

}  // namespace qz::sessions
