#pragma once
// PoisonMutex<T>: a blocking mutex around a value that refuses further use
// once a locked section failed.
//
//   QZ_TRY(auto guard, connection_.lock());   // PoisonError after a fault
//   guard->execute(...);
//
// An exception (or panic) that leaves a locked section while its guard is
// alive poisons the mutex: every later lock() fails with PoisonError, whose
// text is "poisoned lock: another task failed inside". The value may have
// been left half-changed, so nobody gets to see it again.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace qz::sync {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonError {
 public:
  [[nodiscard]] std::string display() const { return kPoisonedLockText; }
};

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      // Destroyed by unwinding from a failure inside the locked section.
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), exceptions_at_lock_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_at_lock_;
  };

  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is free; fails at once (without holding the lock)
  // when the mutex is poisoned.
  Result<Guard, PoisonError> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return fail(PoisonError{});
    }
    return Guard(this);
  }

  // For the few clean-ups that must happen whatever an earlier holder left
  // (releasing what a dropped owner registered): the lock, poisoned or not.
  Guard lock_ignoring_poison() {
    mutex_.lock();
    return Guard(this);
  }

  [[nodiscard]] bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace qz::sync

namespace qz {
// The database handle and others name it from the core namespace.
using sync::PoisonError;
using sync::PoisonMutex;
}  // namespace qz
