#pragma once
// The right to act on one run, as an asynchronous reader-writer lock that
// guards no data. A status change holds it exclusively; effects that may run
// side by side (gates, reviews, managed-session turns and tool checks) hold
// it shared. Waiters are served in arrival order: once an exclusive request
// waits, shared requests that come after it wait behind it, so a status
// change is never starved by a stream of effects.
//
// Shared by reference counting (std::shared_ptr); a hold must not outlive
// the handle it was taken through. A waiting coroutine that is cancelled or
// destroyed leaves the queue, and a hold granted to it meanwhile is given
// back. Callable from any thread; the inner lock is a leaf held only for a
// few queue operations.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync/notify.hpp"

namespace qz::orchestration {

class EffectFence {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : fence_(std::exchange(other.fence_, nullptr)), exclusive_(other.exclusive_) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    // Gives the hold back early; later calls do nothing.
    void release();
    [[nodiscard]] bool exclusive() const { return exclusive_; }

   private:
    friend class EffectFence;
    Hold(EffectFence* fence, bool exclusive) : fence_(fence), exclusive_(exclusive) {}
    EffectFence* fence_;
    bool exclusive_;
  };

  EffectFence() = default;
  EffectFence(const EffectFence&) = delete;
  EffectFence& operator=(const EffectFence&) = delete;

  // Waits as long as it takes.
  boost::asio::awaitable<Hold> hold_exclusive();
  boost::asio::awaitable<Hold> hold_shared();
  // A shared hold when one is free without waiting (nobody queued, no
  // exclusive holder); nothing otherwise.
  [[nodiscard]] std::optional<Hold> try_hold_shared();

 private:
  struct Waiter {
    bool exclusive = false;
    bool granted = false;
    sync::Notify wake;
  };

  boost::asio::awaitable<Hold> acquire(bool exclusive);
  [[nodiscard]] bool admits(bool exclusive) const;
  void take(bool exclusive);
  void give_back(bool exclusive);
  // Grants the queue's front requests while they fit; called under mutex_.
  void grant_waiting();
  void leave_queue(const std::shared_ptr<Waiter>& waiter);

  std::mutex mutex_;
  std::uint32_t readers_ = 0;
  bool writer_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace qz::orchestration
