#pragma once
// The waiter list under every awaitable primitive of this folder. Internal to
// qz_core's sync code.
//
// A waiter is a suspended coroutine's completion handler. It is completed by
// posting to the coroutine's own executor, never inline. A waiter whose
// coroutine is cancelled (per-operation cancellation, e.g. JoinHandle::abort
// or a lost race in `||`) is removed and completed with operation_aborted.
// Cancellation slots are not thread-safe: cancellation is only race-free for
// coroutines on a strand, which spawn() and spawn_detached() give every task.
// A waiter still parked when its coroutine's execution context is destroyed
// is destroyed with the context, unrun, like the context's own operations.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace qz::sync::detail {

struct Waiter {
  std::uint64_t id = 0;
  boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  boost::asio::any_io_executor executor;  // keeps the context's work counted while suspended
  boost::asio::cancellation_slot slot;
  // A wait with a deadline: the timer that ends it, on the waiter's own
  // executor, cancelled there when the waiter is completed first.
  std::shared_ptr<boost::asio::steady_timer> deadline_timer = {};
};

struct WaitCore {
  std::mutex mutex;
  std::list<Waiter> waiters;
  std::uint64_t next_id = 0;
  bool permit = false;      // Notify: one stored wake-up
  std::uint64_t epoch = 0;  // EventCount; Notify: notify_waiters() calls
};

// Checked under the core's lock before suspending; true means "do not wait".
using ReadyCheck = bool (*)(WaitCore& core, std::uint64_t argument);

boost::asio::awaitable<void> wait_on(std::shared_ptr<WaitCore> core, ReadyCheck ready, std::uint64_t argument);
// The same wait, also ended (without an error) once `deadline` has passed;
// the caller checks again which of the two ended it. The waker's single post
// resumes the waiter: no second operation races it, so none has to settle.
boost::asio::awaitable<void> wait_on_until(std::shared_ptr<WaitCore> core, ReadyCheck ready, std::uint64_t argument,
                                           std::chrono::steady_clock::time_point deadline);

// Posts the completion of a waiter just removed from its core, with the
// core's lock still held (or of one that never parked, from its own
// context's thread). A context that shuts down drops its parked waiters
// under that same lock, so a waiter is either dropped there or posted (and
// its executor copies released) while its context still lives: a waker on
// another thread never reaches a context that has gone. Posting runs nothing
// inline, so no waiter's coroutine runs or ends under the lock.
void complete_waiter(Waiter waiter, boost::system::error_code error);

// Removes every waiter, under the caller's lock.
std::list<Waiter> take_all_waiters(WaitCore& core);

}  // namespace qz::sync::detail
