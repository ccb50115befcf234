#include "core/sync/sync_internal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>

#include "core/sync/notify.hpp"

namespace qz::sync {
namespace {

boost::asio::awaitable<void> wait_holding(std::shared_ptr<Notify> notify, std::shared_ptr<bool> woken) {
  co_await notify->notified();
  *woken = true;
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
    // On the heap: g++ 12 reports a false maybe-uninitialized inside Asio when
    // an io_context in a std::optional is reset.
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

}  // namespace
}  // namespace qz::sync
