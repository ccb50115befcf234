#pragma once
// Guarded<T>: a value reachable only while its blocking lock is held.
//
//   live_.lock()->emplace(id, handle);        // one statement under the lock
//   { auto table = live_.lock(); ... }         // several
//
// For short critical sections that never wait: no emit, child wait, file
// read or co_await while a guard is alive. Holders that must wait across a
// suspension point use AsyncGuarded<T>.

#include <mutex>
#include <utility>

namespace qz::sync {

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace qz::sync
