#include "core/sync/async_mutex.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/sync_test_support.hpp"

namespace qz::sync {
namespace {

struct MutexCounter {
  AsyncMutex mutex;
  int inside = 0;
  int overlaps = 0;
  int total = 0;
};

boost::asio::awaitable<void> increment_under_async_mutex(MutexCounter* counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await counter->mutex.lock();
    if (++counter->inside != 1) ++counter->overlaps;
    // Give other tasks the chance to barge in while the lock is held.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    ++counter->total;
    --counter->inside;
  }
}

boost::asio::awaitable<void> join_all_mutex_tasks(std::vector<JoinHandle<void>> handles) {
  for (auto& handle : handles) EXPECT_TRUE((co_await handle.join()).has_value());
}

// Tasks on several threads that suspend while holding the lock never overlap
// and no wake-up is lost (the run would hang).
TEST(AsyncMutexTest, ExcludesAcrossThreadsAndSuspensions) {
  auto runtime = rt::Runtime::start(4);
  MutexCounter counter;
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < 16; ++i) handles.push_back(rt::spawn(runtime->executor(), increment_under_async_mutex(&counter, 50)));
  test_support::run_to_end(*runtime, join_all_mutex_tasks(std::move(handles)));
  EXPECT_EQ(counter.overlaps, 0);
  EXPECT_EQ(counter.total, 16 * 50);
  EXPECT_FALSE(counter.mutex.is_locked());
}

// A lock held elsewhere is not handed out by try_lock, and is again after release.
TEST(AsyncMutexTest, TryLockRespectsHolder) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  first->unlock();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace qz::sync
