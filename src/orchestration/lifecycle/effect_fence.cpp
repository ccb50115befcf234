/*
 * Implements a first-come, first-served reader-writer lock for coroutines. A request either takes
 * the fence at once or queues a waiter and suspends; give_back and leave_queue then pass the fence
 * on through grant_waiting. The counters and the queue are touched only under the mutex, which is
 * released before a coroutine suspends.
 */
#include "orchestration/lifecycle/effect_fence.hpp"

#include <algorithm>

namespace qz::orchestration {

EffectFence::Hold& EffectFence::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The hold already owned goes back first, which may wake waiters on its fence.
    release();
    fence_ = std::exchange(other.fence_, nullptr);
    exclusive_ = other.exclusive_;
  }
  return *this;
}

void EffectFence::Hold::release() {
  if (EffectFence* fence = std::exchange(fence_, nullptr)) fence->give_back(exclusive_);
}

boost::asio::awaitable<EffectFence::Hold> EffectFence::hold_exclusive() { return acquire(true); }
boost::asio::awaitable<EffectFence::Hold> EffectFence::hold_shared() { return acquire(false); }

std::optional<EffectFence::Hold> EffectFence::try_hold_shared() {
  std::lock_guard lock(mutex_);
  if (!queue_.empty() || !admits(false)) return std::nullopt;
  take(false);
  return Hold(this, false);
}

bool EffectFence::admits(bool exclusive) const { return exclusive ? !writer_ && readers_ == 0 : !writer_; }

void EffectFence::take(bool exclusive) {
  if (exclusive) {
    writer_ = true;
  } else {
    ++readers_;
  }
}

void EffectFence::give_back(bool exclusive) {
  std::lock_guard lock(mutex_);
  if (exclusive) {
    writer_ = false;
  } else if (readers_ > 0) {
    --readers_;
  }
  grant_waiting();
}

void EffectFence::grant_waiting() {
  // Stops at the first request that does not fit. With the fence free and shared, shared,
  // exclusive queued, both shared ones are granted, readers_ becomes 2 and the exclusive one
  // stays.
  while (!queue_.empty() && admits(queue_.front()->exclusive)) {
    std::shared_ptr<Waiter> next = std::move(queue_.front());
    queue_.pop_front();
    take(next->exclusive);
    next->granted = true;
    next->wake.notify_one();
  }
}

void EffectFence::leave_queue(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  if (waiter->granted) {
    // Granted while its coroutine went away: the hold was never handed out.
    if (waiter->exclusive) {
      writer_ = false;
    } else if (readers_ > 0) {
      --readers_;
    }
  } else {
    std::erase(queue_, waiter);
  }
  // Needed in both cases: when an exclusive waiter leaves the front, shared requests behind it may
  // now fit beside the current readers.
  grant_waiting();
}

boost::asio::awaitable<EffectFence::Hold> EffectFence::acquire(bool exclusive) {
  auto waiter = std::make_shared<Waiter>();
  waiter->exclusive = exclusive;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() && admits(exclusive)) {
      take(exclusive);
      co_return Hold(this, exclusive);
    }
    queue_.push_back(waiter);
  }
  // Runs when the wait ends any other way than with the hold handed out:
  // cancellation, or the frame destroyed while suspended.
  struct Abandon {
    EffectFence* fence;
    std::shared_ptr<Waiter> waiter;
    bool handed_out = false;
    ~Abandon() {
      if (!handed_out) fence->leave_queue(waiter);
    }
  } abandon{this, waiter};
  co_await waiter->wake.notified();
  // The waker already took the fence for this waiter, so nothing is taken here; the flag only
  // stops the destructor from returning it.
  abandon.handed_out = true;
  co_return Hold(this, exclusive);
}

}  // namespace qz::orchestration
