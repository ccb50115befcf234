/*
 * Stops the process's cleanup work when a caller passes a repository guard that does not cover the
 * repository it is about to change.
 */
#include "sessions/cleanup/held_repository_lock.hpp"

#include "core/panic/panic.hpp"
#include "git/guards/repository_mutex.hpp"

namespace qz::sessions {

void expect_repository_lock_held(const HeldRepositoryLock& held, const std::filesystem::path& repository) {
  // Both tests are needed: an unlocked unique_lock still points to its mutex, and a held one may
  // belong to another repository. Comparing addresses relies on one mutex object per repository.
  if (!held.owns_lock() || held.mutex() != &git::repository_mutex_for(repository)) {
    QZ_PANIC("the repository lock of {} is not held by this caller", repository.string());
  }
}

}  // namespace qz::sessions
