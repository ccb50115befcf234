/*
 * Runs a broadcast channel, a watched value and cancellation tokens through small coroutines on a
 * two-thread runtime, while the token checks are plain synchronous calls. What a coroutine
 * receives is turned into strings, so a whole run is compared as one ordered list, ending
 * included. Where sender and receiver are separate tasks, the sender holds back until the other
 * side has subscribed or reported that it is running.
 */
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/runtime.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/cancellation_token.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/sync_test_support.hpp"
#include "core/sync/watch.hpp"

namespace qz::sync {
namespace {

using Channel = Broadcast<int>;

// The last return is the fallback: whatever holds neither an int nor a Lagged reads as "closed".
std::string describe_recv(const Channel::RecvResult& result) {
  if (auto* value = std::get_if<int>(&result)) return std::to_string(*value);
  if (auto* lagged = std::get_if<Lagged>(&result)) return "lagged " + std::to_string(lagged->missed);
  return "closed";
}

// The closing entry is recorded before the loop ends, so the list shows that the end arrived.
// Closing is the only way out, so the channel must be closed or this waits forever.
boost::asio::awaitable<std::vector<std::string>> drain_receiver(Channel::Receiver* receiver) {
  std::vector<std::string> seen;
  for (;;) {
    auto result = co_await receiver->recv();
    seen.push_back(describe_recv(result));
    if (std::holds_alternative<Closed>(result)) co_return seen;
  }
}

// A slow receiver is told how many values it lost and continues with the
// oldest one kept; a fast one sees everything; both see the end.
TEST(BroadcastTest, LaggingReceiverLearnsHowManyItMissed) {
  auto runtime = rt::Runtime::start(2);
  // Room for 3 values: after sending 1 to 5 the slow receiver has lost 1 and 2, hence "lagged 2"
  // and then 3. The optional lets the channel be destroyed while both receivers live on.
  std::optional<Channel> channel(std::in_place, 3);
  auto slow = channel->subscribe();
  auto fast = channel->subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(fast.try_recv()));
  std::vector<std::string> fast_seen;
  for (int value = 1; value <= 5; ++value) {
    // The count returned covers the slow receiver too, although it reads nothing yet.
    EXPECT_EQ(channel->send(value), 2U);
    // Reading after each send keeps this receiver from falling behind; std::get throws if the
    // result is anything but a value.
    fast_seen.push_back(describe_recv(std::get<int>(fast.try_recv())));
  }
  channel.reset();  // closes
  EXPECT_EQ(fast_seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(test_support::run_to_end(*runtime, drain_receiver(&slow)),
            (std::vector<std::string>{"lagged 2", "3", "4", "5", "closed"}));
  EXPECT_EQ(test_support::run_to_end(*runtime, drain_receiver(&fast)), (std::vector<std::string>{"closed"}));
}

// Subscribes only once the task runs, so values sent earlier would not count towards the three.
boost::asio::awaitable<std::vector<std::string>> receive_three(Channel* channel) {
  auto receiver = channel->subscribe();
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(describe_recv(co_await receiver.recv()));
  co_return seen;
}

boost::asio::awaitable<std::vector<std::string>> send_while_receiving(boost::asio::any_io_executor executor,
                                                                      Channel* channel) {
  auto receiving = rt::spawn(executor, receive_three(channel));
  // Sending before the subscription exists would drop the values and leave the receiver waiting
  // forever. Posting on each pass gives up the thread so other work can run.
  while (channel->receiver_count() == 0) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
  for (int value = 10; value < 13; ++value) channel->send(value);
  auto result = co_await receiving.join();
  // A failed join becomes a one-entry list with the error text, which then shows up in the test's
  // comparison.
  co_return result ? *result : std::vector<std::string>{result.error().display()};
}

// A receiver suspended in recv() is woken by sends from another task.
TEST(BroadcastTest, WaitingReceiverIsWoken) {
  auto runtime = rt::Runtime::start(2);
  Channel channel(8);
  EXPECT_EQ(channel.send(1), 0U);  // nobody listens: dropped
  EXPECT_EQ(test_support::run_to_end(*runtime, send_while_receiving(runtime->executor(), &channel)),
            (std::vector<std::string>{"10", "11", "12"}));
}

boost::asio::awaitable<std::vector<std::string>> watch_changes(Watch<std::string>::Receiver receiver,
                                                               CancellationToken started) {
  std::vector<std::string> seen;
  // The token serves as a one-time signal that this task is running. The receiver was subscribed
  // by the caller beforehand, so a send that lands before the first changed() is still noticed.
  started.cancel();
  while (co_await receiver.changed()) seen.push_back(receiver.get());
  seen.push_back("closed");
  co_return seen;
}

boost::asio::awaitable<std::vector<std::string>> drive_watch(boost::asio::any_io_executor executor) {
  // Held by pointer so that the Watch can be destroyed while the watcher task still runs.
  auto watch = std::make_unique<Watch<std::string>>("idle");
  CancellationToken started;
  auto watcher = rt::spawn(executor, watch_changes(watch->subscribe(), started));
  co_await started.cancelled();
  watch->send("busy");
  watch->send_if_modified([](std::string&) { return false; });  // no change, no wake-up
  watch.reset();  // closes after the last value
  auto result = co_await watcher.join();
  co_return result ? *result : std::vector<std::string>{result.error().display()};
}

// Receivers wake on change, see the latest value, and learn when the Watch is gone.
TEST(WatchTest, ReceiverSeesLatestValueThenClose) {
  auto runtime = rt::Runtime::start(2);
  auto seen = test_support::run_to_end(*runtime, drive_watch(runtime->executor()));
  EXPECT_EQ(seen, (std::vector<std::string>{"busy", "closed"}));

  Watch<int> watch(1);
  auto receiver = watch.subscribe();
  EXPECT_FALSE(receiver.has_changed());
  watch.send(2);
  watch.send(3);
  EXPECT_TRUE(receiver.has_changed());
  // Reading the value also marks it as seen, which is why has_changed() is false right after.
  EXPECT_EQ(receiver.get(), 3);  // several sends, one latest value
  EXPECT_FALSE(receiver.has_changed());
}

// Cancelling a parent reaches its children (also those made afterwards), never the reverse.
TEST(CancellationTokenTest, ChildrenFollowTheirParent) {
  CancellationToken parent;
  auto child = parent.child_token();
  auto grandchild = child.child_token();
  // Cancelling from the bottom first shows that nothing travels upwards, before the parent is
  // cancelled.
  grandchild.cancel();
  EXPECT_FALSE(child.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(parent.child_token().is_cancelled());
  auto copy = parent;
  EXPECT_TRUE(copy.is_cancelled());
}

}  // namespace
}  // namespace qz::sync
