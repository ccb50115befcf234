#pragma once
// AsyncGuarded<T>: a value reachable only while its asynchronous lock is
// held; coroutines wait for the lock without blocking their thread.
//
//   auto table = co_await signals_.lock();
//   table->erase(id);
//
// A holder may co_await while it holds the guard; it must not hold it across
// an emit to the interface or a wait for a child process.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "core/sync/async_mutex.hpp"

namespace qz::sync {

template <class T>
class AsyncGuarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncGuarded;
    Guard(AsyncMutex::Guard lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    AsyncMutex::Guard lock_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  boost::asio::awaitable<Guard> lock() {
    auto held = co_await mutex_.lock();
    co_return Guard(std::move(held), value_);
  }
  [[nodiscard]] std::optional<Guard> try_lock() {
    auto held = mutex_.try_lock();
    if (!held) return std::nullopt;
    return Guard(std::move(*held), value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace qz::sync
