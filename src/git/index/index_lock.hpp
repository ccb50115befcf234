#pragma once
// IndexLockGuard: git's own `index.lock` beside the live index, taken the
// way git takes it (created exclusively), so that no git process updates
// the index while the core replaces it. Dropping the guard deletes the
// file exactly once; a deletion failure other than "not found" is logged
// as a warning and otherwise ignored.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

struct IndexLockError {
  bool already_held = false;  // the lock file exists: git (or someone) is updating the index
  std::filesystem::path lock_path;
  std::string text;  // the system error when not already held
};

class IndexLockGuard {
 public:
  // Notes "<index_path>.lock", then creates it (O_CREAT|O_EXCL|O_NOFOLLOW)
  // and closes it at once; the empty file is the lock. A lock that exists
  // already is left as it is. A note that cannot be written fails as a lock
  // that cannot be created, with the note's error.
  static Result<IndexLockGuard, IndexLockError> acquire(const std::filesystem::path& index_path);

  IndexLockGuard(IndexLockGuard&& other) noexcept
      : lock_path_(std::exchange(other.lock_path_, std::nullopt)), note_(std::exchange(other.note_, std::nullopt)) {}
  IndexLockGuard& operator=(IndexLockGuard&& other) noexcept;
  IndexLockGuard(const IndexLockGuard&) = delete;
  IndexLockGuard& operator=(const IndexLockGuard&) = delete;
  ~IndexLockGuard() { release(); }

  [[nodiscard]] const std::filesystem::path& lock_path() const { return *lock_path_; }

 private:
  IndexLockGuard(std::filesystem::path lock_path, std::optional<std::filesystem::path> note)
      : lock_path_(std::move(lock_path)), note_(std::move(note)) {}
  void release();

  std::optional<std::filesystem::path> lock_path_;
  std::optional<std::filesystem::path> note_;
};

// The error text of a git run in `folder`, with git's index.lock named when
// the run was stopped (no exit code: its limit passed) or ended by a signal,
// and the lock is still there: the next write fails on it, and the user must know which
// file to look at. Blocking (may run git to locate the index).
[[nodiscard]] std::string with_leftover_index_lock(const std::filesystem::path& folder, const GitTextOutput& run);

}  // namespace qz::git
