#include "session_flows/control/agent_round_trip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace qz::session_flows::agent_round_trip_test {
namespace {

// Sets its flag when the call's frame is gone.
struct UnwindMark {
  std::shared_ptr<std::atomic<bool>> unwound;
  ~UnwindMark() { unwound->store(true); }
};

agents::AgentTask<std::string> answer_after(std::chrono::milliseconds delay, std::shared_ptr<std::atomic<bool>> unwound) {
  UnwindMark mark{std::move(unwound)};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return std::string("thr_new");
}

// A round trip that answers in time keeps its answer; a silent one fails
// with the operation's time-out text only after the call has unwound, so
// it never runs on once the caller lets go of the agent.
TEST(AgentRoundTripTest, SilentCallFailsAfterItsLimitAndHasUnwound) {
  auto runtime = rt::Runtime::start(2);
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  auto answered = qz::testing::block_on(
      runtime->executor(), await_agent_round_trip(answer_after(std::chrono::milliseconds(1), unwound), "reset_thread",
                                                  std::chrono::seconds(5)));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, "thr_new");

  unwound->store(false);
  auto silent = qz::testing::block_on(
      runtime->executor(), await_agent_round_trip(answer_after(std::chrono::hours(1), unwound), "reset_thread",
                                                  std::chrono::seconds(1)));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().display(), "Send failed: reset_thread timed out after 1s");
  EXPECT_TRUE(unwound->load());
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::session_flows::agent_round_trip_test
