#pragma once
// The worktree lifecycle lock: one file, "worktree-lifecycle.lock", beside
// the default worktree root ($QUILLARBOR_HOME, else ~/.quillarbor), shared
// by every repository and every running instance. Holding it means holding
// an exclusive flock on an open descriptor of it, so a crashed holder
// releases it through the kernel; the file's content is never touched.
// The lock is not re-entrant: a holder that asks again waits for itself.
//
// Blocking, without a time limit: the opening polls every 25 ms while
// someone else holds the file. Call it from the blocking pool (a
// blocking_command body), never on an Asio thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

inline constexpr const char* kWorktreeLifecycleLockName = "worktree-lifecycle.lock";

// The lock file's path; nothing when there is no home folder to hold it
// (there is no fallback in a shared temporary folder).
[[nodiscard]] std::optional<std::filesystem::path> worktree_lifecycle_lock_path();

// Creates the lock file's folder when missing, opens the file (created 0600,
// never truncated, a link at its name refused) and takes the exclusive lock,
// retrying every 25 ms while another descriptor holds it. A directory, a
// link or anything else that is not a regular file fails with "worktree
// lifecycle lock is not a regular file"; any other error is returned as is.
Result<::qz::fs::UniqueFd, IoError> open_worktree_lifecycle_lock_file(const std::filesystem::path& lock_path);

// Takes the exclusive lock on an open descriptor of the lock file, retrying
// every 25 ms while another open description holds it. The errno of any
// other failure.
Result<void, IoError> lock_worktree_lifecycle_file(int fd);

// The synchronous guard of a repository: the lock file, then the
// repository's process-wide mutex (repository_mutex.hpp). Dropping it
// unlocks the mutex first and then closes the file.
class WorktreeLifecycleLock {
 public:
  WorktreeLifecycleLock(WorktreeLifecycleLock&&) noexcept = default;
  WorktreeLifecycleLock& operator=(WorktreeLifecycleLock&&) = delete;

 private:
  friend Result<WorktreeLifecycleLock, std::string> lock_worktree_lifecycle(const std::filesystem::path& folder);
  WorktreeLifecycleLock(::qz::fs::UniqueFd file, std::unique_lock<std::mutex> repository);
  // Members are destroyed last to first: the mutex is released before the
  // file is closed.
  ::qz::fs::UniqueFd file_;
  std::unique_lock<std::mutex> repository_;
};

// Takes the lock file and then the repository's mutex, both without a time
// limit. Fails only on the file: "Could not lock worktree lifecycle: {error}".
Result<WorktreeLifecycleLock, std::string> lock_worktree_lifecycle(const std::filesystem::path& folder);

}  // namespace qz::git
