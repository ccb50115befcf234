#pragma once
// Notify: wakes one waiting coroutine, or all of them.
//
// notify_one() with nobody waiting stores one wake-up for the next
// notified(), so a notification sent just before the waiter arrives is not
// lost. notify_waiters() wakes those waiting now and stores nothing, except
// for subscriptions: a waiter that must not miss a notify_waiters() given
// between checking its condition and starting to wait subscribes first,
// then checks, then awaits the subscription.
// Callable from any thread; waiters resume on their own executors. Destroying
// a Notify ends its waiters with operation_aborted.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace qz::sync {

namespace detail {
struct WaitCore;
}

class Notify {
 public:
  // A wait registered at subscribe() and awaited later. It completes on the
  // first notify_waiters() after subscribe(), even one given before the
  // co_await, or on a stored notify_one() wake-up (which it takes).
  class Subscription {
   public:
    // Throws operation_aborted when cancelled, or when the Notify is destroyed
    // while it waits. Await it at most once, while the Notify lives.
    boost::asio::awaitable<void> notified();

   private:
    friend class Notify;
    Subscription(std::shared_ptr<detail::WaitCore> core, std::uint64_t seen) : core_(std::move(core)), seen_(seen) {}
    std::shared_ptr<detail::WaitCore> core_;
    std::uint64_t seen_;
  };

  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  void notify_waiters();
  // Completes after a notification; throws operation_aborted when cancelled.
  boost::asio::awaitable<void> notified();
  [[nodiscard]] Subscription subscribe();

 private:
  std::shared_ptr<detail::WaitCore> core_;
};

// EventCount: a counter that coroutines wait to see move. The building block
// for state guarded by an ordinary mutex: read the state and epoch() under
// that mutex, and if there is nothing to do, wait_past(epoch) after
// unlocking; writers change the state under the mutex and then advance().
class EventCount {
 public:
  EventCount();
  ~EventCount();
  EventCount(const EventCount&) = delete;
  EventCount& operator=(const EventCount&) = delete;

  [[nodiscard]] std::uint64_t epoch() const;
  // Moves the count and wakes every waiter.
  void advance();
  // Completes once epoch() differs from `seen` (at once if it already does).
  boost::asio::awaitable<void> wait_past(std::uint64_t seen);
  // The same, or once `deadline` has passed, whichever comes first; the
  // caller looks again at its state (and the clock) to tell which.
  boost::asio::awaitable<void> wait_past_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::WaitCore> core_;
};

}  // namespace qz::sync
