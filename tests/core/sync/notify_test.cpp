#include "core/sync/notify.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/sync_test_support.hpp"

namespace qz::sync {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> wait_notified(Notify* notify) { co_await notify->notified(); }

// Whether `notify` wakes the caller within a short window (for "stays asleep" checks).
boost::asio::awaitable<bool> notified_within(Notify* notify, std::chrono::milliseconds window) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, window);
  auto which = co_await (wait_notified(notify) || timer.async_wait(boost::asio::use_awaitable));
  co_return which.index() == 0;
}

boost::asio::awaitable<std::vector<bool>> notify_scenarios(Notify* notify) {
  std::vector<bool> seen;
  // A notification sent before anyone waits is kept for the next waiter.
  notify->notify_one();
  seen.push_back(co_await notified_within(notify, 5s));
  // ...but only one of them.
  seen.push_back(co_await notified_within(notify, 20ms));
  // notify_waiters stores nothing for later waiters.
  notify->notify_waiters();
  seen.push_back(co_await notified_within(notify, 20ms));
  // A waiter cancelled by the lost race above must not swallow the next one.
  notify->notify_one();
  seen.push_back(co_await notified_within(notify, 5s));
  co_return seen;
}

TEST(NotifyTest, StoredWakeUpsAndCancelledWaiters) {
  auto runtime = rt::Runtime::start(2);
  Notify notify;
  EXPECT_EQ(test_support::run_to_end(*runtime, notify_scenarios(&notify)),
            (std::vector<bool>{true, false, false, true}));
}

// notify_waiters wakes every coroutine that is waiting at that moment.
TEST(NotifyTest, NotifyWaitersWakesEveryone) {
  auto runtime = rt::Runtime::start(4);
  Notify notify;
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 8; ++i) waiters.push_back(rt::spawn(runtime->executor(), wait_notified(&notify)));
  auto wake_when_all_wait = [](Notify* target, std::vector<JoinHandle<void>>* handles) -> boost::asio::awaitable<int> {
    int woken = 0;
    // Keep waking until every waiter got through; late arrivals are caught by the next round.
    for (auto& handle : *handles) {
      for (;;) {
        target->notify_waiters();
        auto result = co_await handle.join_with_deadline(10ms, OnDeadline::kLeaveRunning);
        if (result) {
          ++woken;
          break;
        }
      }
    }
    co_return woken;
  };
  EXPECT_EQ(test_support::run_to_end(*runtime, wake_when_all_wait(&notify, &waiters)), 8);
}

// A notify_waiters() between subscribing and awaiting is not lost (a plain
// notified() created at the same point misses it); one before subscribing
// does not count.
TEST(NotifyTest, SubscriptionKeepsAWakeUpGivenBeforeTheWait) {
  auto runtime = rt::Runtime::start(2);
  Notify notify;
  auto scenario = [](Notify* target) -> boost::asio::awaitable<std::vector<bool>> {
    using namespace boost::asio::experimental::awaitable_operators;
    std::vector<bool> seen;
    for (bool subscribed_first : {true, false}) {
      auto subscription = target->subscribe();
      target->notify_waiters();
      if (!subscribed_first) subscription = target->subscribe();
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, subscribed_first ? 5s : 20ms);
      auto which = co_await (subscription.notified() || timer.async_wait(boost::asio::use_awaitable));
      seen.push_back(which.index() == 0);
    }
    seen.push_back(co_await notified_within(target, 20ms));
    co_return seen;
  };
  EXPECT_EQ(test_support::run_to_end(*runtime, scenario(&notify)), (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace qz::sync
