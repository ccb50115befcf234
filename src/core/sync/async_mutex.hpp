#pragma once
// AsyncMutex: a lock that coroutines wait for without blocking their thread.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes away
//
// Not fair in a strict sense: a coroutine arriving while the lock is free may
// take it ahead of a woken waiter, which then waits again. Waiting is
// cancellable (operation_aborted). The mutex must outlive its guards.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "core/sync/notify.hpp"

namespace qz::sync {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    // Releases early; later calls do nothing.
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  [[nodiscard]] std::optional<Guard> try_lock();
  [[nodiscard]] bool is_locked() const;

 private:
  void release();

  mutable std::mutex mutex_;
  bool locked_ = false;
  Notify released_;
};

}  // namespace qz::sync
