// The FIFO lock: waiters are served in arrival order, a bounded wait gives
// up cleanly (and passes on a lock handed to it in that moment), and a
// multi-key acquisition that runs out holds nothing afterwards.

#include "core/sync/fifo_mutex.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <mutex>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/sync_test_support.hpp"

namespace qz::sync {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

struct Arrivals {
  std::mutex mutex;
  std::vector<int> order;
};

boost::asio::awaitable<void> take_in_turn(FifoMutex* lock, Arrivals* arrivals, int id) {
  auto held = co_await lock->lock();
  {
    std::lock_guard guard(arrivals->mutex);
    arrivals->order.push_back(id);
  }
  co_await sleep_for(2ms);
}

// Waiters queued one after another get the lock in that order, even on a
// runtime of several threads where a late arrival could otherwise barge in.
TEST(FifoMutexTest, ServesWaitersInArrivalOrder) {
  auto runtime = rt::Runtime::start(4);
  FifoMutex lock;
  Arrivals arrivals;
  auto first = lock.try_lock();
  ASSERT_TRUE(first.has_value());
  std::vector<JoinHandle<void>> waiters;
  for (int id = 0; id < 8; ++id) {
    waiters.push_back(rt::spawn(runtime->executor(), take_in_turn(&lock, &arrivals, id)));
    // Each waiter is queued before the next one starts.
    while (lock.waiting() != static_cast<std::size_t>(id + 1)) std::this_thread::sleep_for(1ms);
  }
  first->unlock();
  test_support::run_to_end(*runtime, [](std::vector<JoinHandle<void>> waiters) -> boost::asio::awaitable<void> {
    for (auto& waiter : waiters) (void)co_await waiter.join();
  }(std::move(waiters)));
  EXPECT_EQ(arrivals.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(lock.is_locked());
}

// A bounded wait that runs out leaves the queue, so the lock is free again
// once its holder lets go; a guard released on another thread frees it too.
TEST(FifoMutexTest, TimedWaitGivesUpAndLeavesTheQueue) {
  auto runtime = rt::Runtime::start(2);
  FifoMutex lock;
  auto held = lock.try_lock();
  ASSERT_TRUE(held.has_value());
  auto late = test_support::run_to_end(*runtime, lock.lock_for(20ms));
  EXPECT_FALSE(late.has_value());
  EXPECT_EQ(lock.waiting(), 0u);
  std::thread([guard = std::move(*held)]() mutable { guard.unlock(); }).join();
  EXPECT_FALSE(lock.is_locked());
  auto next = test_support::run_to_end(*runtime, lock.lock_for(20ms));
  EXPECT_TRUE(next.has_value());
}

// Keys are taken ascending; when one of them is held past the limit, the
// keys already taken are released again.
TEST(FifoMutexTest, LockAllReleasesEverythingOnTimeOut) {
  auto runtime = rt::Runtime::start(2);
  KeyedFifoLocks locks;
  auto blocker = test_support::run_to_end(*runtime, locks.lock_for("b", 1s));
  ASSERT_TRUE(blocker.has_value());
  auto all = test_support::run_to_end(*runtime, locks.lock_all({"c", "a", "b", "a"}, 30ms));
  EXPECT_FALSE(all.has_value());
  // "a" was taken first and is free again; "c" was never reached.
  for (const char* key : {"a", "c"}) {
    auto free = test_support::run_to_end(*runtime, locks.lock_for(key, 0ms));
    EXPECT_TRUE(free.has_value()) << key;
  }
  blocker->unlock();
  auto taken = test_support::run_to_end(*runtime, locks.lock_all({"b", "a", "c"}, 1s));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 3u);
}

}  // namespace
}  // namespace qz::sync
