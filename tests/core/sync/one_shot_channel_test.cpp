#include "core/sync/one_shot_channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/sync/sync_test_support.hpp"

namespace qz::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Received {
  OneShotWait kind = OneShotWait::kTimedOut;
  std::optional<std::string> value;
  Clock::duration waited{};
};

boost::asio::awaitable<Received> receive_within(std::shared_ptr<OneShotState<std::string>> state,
                                                Clock::duration limit,
                                                OneShotOnTimeout on_timeout = OneShotOnTimeout::kClose) {
  const auto started = Clock::now();
  auto outcome = co_await state->receive(limit, on_timeout);
  co_return Received{outcome.kind, std::move(outcome.value), Clock::now() - started};
}

// A value from another thread wakes the waiter well before its limit; a
// dropped sender closes the channel; a wait that runs out ends at its limit.
TEST(OneShotChannelTest, AnsweredClosedOrTimedOut) {
  auto runtime = rt::Runtime::start(2);
  {
    auto [sender, receiver] = make_one_shot_channel<std::string>();
    std::thread answerer([sender = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      sender.send("answer");
    });
    auto got = test_support::run_to_end(*runtime, receive_within(receiver, 5s));
    answerer.join();
    EXPECT_EQ(got.kind, OneShotWait::kAnswered);
    EXPECT_EQ(got.value, "answer");
    EXPECT_LT(got.waited, 2s);
  }
  {
    auto [sender, receiver] = make_one_shot_channel<std::string>();
    std::thread dropper([sender = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      auto dropped = std::move(sender);
    });
    auto got = test_support::run_to_end(*runtime, receive_within(receiver, 5s));
    dropper.join();
    EXPECT_EQ(got.kind, OneShotWait::kClosed);
    EXPECT_LT(got.waited, 2s);
  }
  {
    auto [sender, receiver] = make_one_shot_channel<std::string>();
    auto got = test_support::run_to_end(*runtime, receive_within(receiver, 50ms));
    EXPECT_EQ(got.kind, OneShotWait::kTimedOut);
    EXPECT_GE(got.waited, 50ms);
    EXPECT_LT(got.waited, 2s);
    // The wait that ran out closed the channel: a late value is ignored.
    sender.send("late");
    EXPECT_EQ(test_support::run_to_end(*runtime, receive_within(receiver, 5s)).kind, OneShotWait::kClosed);
  }
}

// A wait that runs out may leave the channel open for a later wait, which
// then gets the value sent meanwhile.
TEST(OneShotChannelTest, TimeOutThatKeepsTheChannelOpen) {
  auto runtime = rt::Runtime::start(2);
  auto [sender, receiver] = make_one_shot_channel<std::string>();
  EXPECT_EQ(test_support::run_to_end(*runtime, receive_within(receiver, 20ms, OneShotOnTimeout::kKeepOpen)).kind,
            OneShotWait::kTimedOut);
  sender.send("after all");
  auto got = test_support::run_to_end(*runtime, receive_within(receiver, 5s));
  EXPECT_EQ(got.kind, OneShotWait::kAnswered);
  EXPECT_EQ(got.value, "after all");
}

// A wait cancelled from outside (a lost race) ends at once, and neither its
// own time limit nor a value sent afterwards reaches the finished coroutine.
TEST(OneShotChannelTest, CancelledWaitEndsAtOnce) {
  auto runtime = rt::Runtime::start(2);
  auto [sender, receiver] = make_one_shot_channel<std::string>();
  auto race = [](std::shared_ptr<OneShotState<std::string>> state) -> boost::asio::awaitable<std::size_t> {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
    auto waited = state->receive(100ms);
    auto expired = timer.async_wait(boost::asio::use_awaitable);
    auto first_of = std::move(waited) || std::move(expired);
    auto which = co_await std::move(first_of);
    co_return which.index();
  };
  EXPECT_EQ(test_support::run_to_end(*runtime, race(receiver)), 1U);
  // Past the cancelled wait's own limit: its timer must have nothing left to wake.
  std::this_thread::sleep_for(150ms);
  sender.send("unseen");
  auto got = test_support::run_to_end(*runtime, receive_within(receiver, 5s));
  EXPECT_EQ(got.kind, OneShotWait::kAnswered);
}

}  // namespace
}  // namespace qz::sync
