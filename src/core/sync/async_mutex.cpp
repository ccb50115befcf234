/*
 * Grants the lock by setting one flag under a briefly held std::mutex. A coroutine that finds the
 * flag set sleeps and tries again, and a guard that lets go clears the flag and wakes a waiter.
 */
#include "core/sync/async_mutex.hpp"

namespace qz::sync {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->release();
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  for (;;) {
    if (auto guard = try_lock()) co_return std::move(*guard);
    // Every release notifies once; a stale stored wake-up only costs a retry.
    co_await released_.notified();
  }
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

void AsyncMutex::release() {
  {
    std::lock_guard lock(mutex_);
    locked_ = false;
  }
  // The flag is already clear here, so the woken coroutine can succeed when it retries.
  released_.notify_one();
}

}  // namespace qz::sync
