/*
 * Creates a path's lock on first request under the table mutex, so simultaneous callers share one.
 */
#include "remote/task_share/sharing/board_path_locks.hpp"

namespace qz::remote {

std::shared_ptr<sync::AsyncMutex> BoardPathLocks::lock_for(const std::string& board_path) {
  std::lock_guard lock(mutex_);
  auto& entry = locks_[board_path];
  if (!entry) entry = std::make_shared<sync::AsyncMutex>();
  return entry;
}

}  // namespace qz::remote
