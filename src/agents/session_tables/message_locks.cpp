/*
 * Creates session locks on demand and forgets them, touching the table only under its own lock.
 */
#include "agents/session_tables/message_locks.hpp"

namespace qz::agents {

Result<std::shared_ptr<sync::AsyncMutex>, std::string> session_message_lock(MessageLocks& locks,
                                                                             std::string_view session_id) {
  auto table = locks.table().lock();
  if (!table) return fail("Session message lock registry poisoned: " + table.error().display());
  // A new id gets an empty pointer here, filled before the table unlocks, so concurrent first
  // callers share one mutex.
  auto& slot = (**table)[std::string(session_id)];
  if (!slot) slot = std::make_shared<sync::AsyncMutex>();
  return slot;
}

void forget_session_message_lock(MessageLocks& locks, std::string_view session_id) {
  auto table = locks.table().lock();
  if (table) (*table)->erase(std::string(session_id));
}

}  // namespace qz::agents
