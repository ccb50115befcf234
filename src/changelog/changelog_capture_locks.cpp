/*
 * Finds or makes a session's capture lock while the table is locked, and returns a shared pointer
 * that stays usable after the table is released.
 */
#include "changelog/changelog_capture_locks.hpp"

namespace qz::changelog {

Result<std::shared_ptr<sync::AsyncMutex>, std::string> changelog_capture_lock(ChangelogCaptureLocks& locks,
                                                                              std::string_view session_id) {
  auto table = locks.table().lock();
  if (!table) return fail(std::string("Changelog capture lock poisoned"));
  auto& slot = (**table)[std::string(session_id)];
  if (!slot) slot = std::make_shared<sync::AsyncMutex>();
  return slot;
}

}  // namespace qz::changelog
