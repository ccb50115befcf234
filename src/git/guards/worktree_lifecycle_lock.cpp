/*
 * Builds the lifecycle guard in stages: work out the lock path, open and check the file, take its
 * flock, then lock the repository's mutex. The flock shuts out other processes and threads alike,
 * and the mutex also shuts out writers that take only the mutex. A failure at any stage drops what
 * was gained before it, so no half-held guard is returned.
 */
#include "git/guards/worktree_lifecycle_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/environment_keyed_memo.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace worktree_lifecycle_lock_detail {

constexpr std::chrono::milliseconds kLockRetryInterval{25};

// Shared by the failed open and the later type check, so both give the same text.
IoError not_a_regular_file() { return IoError::custom("worktree lifecycle lock is not a regular file"); }

}  // namespace worktree_lifecycle_lock_detail

// Every prompt and lifecycle step asks for the lock path; it changes only
// with the environment the worktree root is read from.
std::optional<std::filesystem::path> worktree_lifecycle_lock_path() {
  static auto* memo = new core::EnvironmentKeyedMemo<std::optional<std::filesystem::path>>();  // never destroyed
  return *memo->get([](const core::RecordingLookup& getenv) -> std::optional<std::filesystem::path> {
    auto root = default_worktree_root(getenv);
    if (!root) return std::nullopt;
    // The lock goes beside the root: "/h/q/trees" gives the folder "/h/q". The root itself is used
    // when it has no parent, as with "trees", or is its own parent, as with "/".
    const auto folder = root->has_parent_path() && root->parent_path() != *root ? root->parent_path() : *root;
    return folder / kWorktreeLifecycleLockName;
  });
}

Result<fs::UniqueFd, IoError> open_worktree_lifecycle_lock_file(const std::filesystem::path& lock_path) {
  using namespace worktree_lifecycle_lock_detail;
  if (auto made = fs::create_private_dirs(lock_path.parent_path()); !made.has_value()) return fail(made.error().io);
  auto opened = fs::open_no_follow(lock_path, O_RDWR | O_CREAT, 0600);
  if (!opened.has_value()) {
    // O_NOFOLLOW answers a link with ELOOP; a folder cannot be opened for writing.
    const int code = opened.error().os_code();
    if (code == ELOOP || code == EISDIR) return fail(not_a_regular_file());
    return fail(opened.error().io);
  }
  // Checks the open descriptor, not the name, so the file tested is the one that gets locked. A
  // FIFO, for example, can pass the open and is refused here.
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return fail(IoError::from_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail(not_a_regular_file());
  QZ_TRY_VOID(lock_worktree_lifecycle_file(opened->get()));
  return std::move(*opened);
}

Result<void, IoError> lock_worktree_lifecycle_file(int fd) {
  using worktree_lifecycle_lock_detail::kLockRetryInterval;
  // flock conflicts between open descriptions, so another thread of this
  // process waits here just like another process does.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal only interrupted the call, so it is tried again without the pause.
    if (errno == EINTR) continue;
    // Only "held by someone else" is worth waiting for; any other errno would repeat forever.
    if (errno != EWOULDBLOCK) return fail(IoError::from_errno(errno));
    std::this_thread::sleep_for(kLockRetryInterval);
  }
  return {};
}

WorktreeLifecycleLock::WorktreeLifecycleLock(fs::UniqueFd file, std::unique_lock<std::mutex> repository)
    : file_(std::move(file)), repository_(std::move(repository)) {}

Result<WorktreeLifecycleLock, std::string> lock_worktree_lifecycle(const std::filesystem::path& folder) {
  constexpr std::string_view kPrefix = "Could not lock worktree lifecycle: ";
  const auto lock_path = worktree_lifecycle_lock_path();
  if (!lock_path) {
    return fail(std::string(kPrefix) + "no home folder to hold " + kWorktreeLifecycleLockName +
                " (set HOME or QUILLARBOR_HOME)");
  }
  auto file = open_worktree_lifecycle_lock_file(*lock_path);
  if (!file.has_value()) return fail(std::string(kPrefix) + file.error().display());
  // Taken second, so a thread still waiting for the file does not block the repository's other
  // writers through this mutex.
  std::unique_lock<std::mutex> repository(repository_mutex_for(folder));
  return WorktreeLifecycleLock(std::move(*file), std::move(repository));
}

}  // namespace qz::git
