/*
 * Holds one process-wide mutex and a poison flag that, once set, stays set. A successful acquire
 * leaves the mutex locked, and the caller must pair it with one release on the same thread.
 */
#include "documentation/mutation_lock.hpp"

#include <mutex>

namespace qz::documentation::mutation_lock_detail {
namespace {

struct ProcessLock {
  std::mutex mutex;
  bool poisoned = false;  // under `mutex`
};

ProcessLock& process_lock() {
  static ProcessLock* lock = new ProcessLock();  // never destroyed: commands may run at exit
  return *lock;
}

}  // namespace

DocResult<LockHold*> LockHold::acquire() {
  auto& lock = process_lock();
  lock.mutex.lock();
  if (lock.poisoned) {
    // No release follows a failed acquire, so the mutex is unlocked here.
    lock.mutex.unlock();
    return fail(DocumentationError::io("documentation mutation lock was poisoned"));
  }
  return static_cast<LockHold*>(nullptr);
}

void LockHold::release(bool poison) {
  auto& lock = process_lock();
  if (poison) lock.poisoned = true;
  lock.mutex.unlock();
}

}  // namespace qz::documentation::mutation_lock_detail
