#include "core/sync/sync_internal.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <list>
#include <memory>
#include <thread>

#include "core/sync/notify.hpp"

namespace qz::sync {
namespace {

boost::asio::awaitable<void> wait_holding(std::shared_ptr<Notify> notify, std::shared_ptr<bool> woken) {
  co_await notify->notified();
  *woken = true;
}

boost::asio::awaitable<void> wait_for_ever(EventCount& events) {
  for (;;) co_await events.wait_past(events.epoch());
}

// Catches a waker on another thread that took a parked waiter off its core
// and posted its completion only after the waiter's context had been
// destroyed (a sanitizer build reports the use of the gone context).
TEST(ParkedWaiterTest, AWakerOnAnotherThreadNeverReachesAContextThatHasGone) {
  EventCount events;
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop.load(std::memory_order_relaxed)) events.advance();
  });
  for (int round = 0; round < 2000; ++round) {
    auto context = std::make_unique<boost::asio::io_context>();
    boost::asio::co_spawn(*context, wait_for_ever(events), boost::asio::detached);
    for (int step = 0; step < 3; ++step) context->poll_one();
    context.reset();
  }
  stop = true;
  waker.join();
}

// Catches a context destroyed while its coroutine waits on a Notify that the
// coroutine itself owns: the parked waiter kept frame and Notify alive for
// ever. Waiters of another context on the same Notify must stay parked.
TEST(ParkedWaiterTest, DestroyedWithTheirContextOnly) {
  auto notify = std::make_shared<Notify>();
  std::weak_ptr<Notify> watched = notify;
  auto doomed_woken = std::make_shared<bool>(false);
  auto survivor_woken = std::make_shared<bool>(false);
  boost::asio::io_context survivor;
  boost::asio::co_spawn(survivor, wait_holding(notify, survivor_woken), boost::asio::detached);
  survivor.poll();
  {
    auto doomed = std::make_unique<boost::asio::io_context>();
    boost::asio::co_spawn(*doomed, wait_holding(notify, doomed_woken), boost::asio::detached);
    doomed->poll();
    notify.reset();
    doomed.reset();
  }
  EXPECT_FALSE(*doomed_woken);
  ASSERT_FALSE(watched.expired());  // still owned by the survivor's frame
  watched.lock()->notify_waiters();
  survivor.poll();
  EXPECT_TRUE(*survivor_woken);
  EXPECT_TRUE(watched.expired());
}

bool parked_core_moved(detail::WaitCore& core, std::uint64_t seen) { return core.epoch != seen; }

boost::asio::awaitable<void> wait_owning(std::shared_ptr<detail::WaitCore> core) {
  co_await detail::wait_on(std::move(core), parked_core_moved, 0);
}

// Catches the parking thread touching the core after publishing its waiter:
// another thread wakes the waiter at once and runs its coroutine to the end,
// which drops the last owner of the core. Each round is a narrow race, so it
// shows best under AddressSanitizer.
TEST(ParkedWaiterTest, WokenAndFinishedWhileItsThreadIsStillParkingIt) {
  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  std::thread parking([&context] { context.run(); });
  for (int round = 0; round < 2000; ++round) {
    auto core = std::make_shared<detail::WaitCore>();
    std::weak_ptr<detail::WaitCore> watched = core;
    boost::asio::co_spawn(context, wait_owning(core), boost::asio::detached);
    std::list<detail::Waiter> woken;
    while (woken.empty()) {
      std::lock_guard lock(core->mutex);
      if (core->waiters.empty()) continue;  // not parked yet
      ++core->epoch;
      woken = detail::take_all_waiters(*core);
    }
    core.reset();
    detail::complete_waiter(std::move(woken.front()), {});
    // Resume the waiter here rather than wait for the parking thread.
    while (!watched.expired()) context.poll_one();
  }
  work.reset();
  parking.join();
}

}  // namespace
}  // namespace qz::sync
