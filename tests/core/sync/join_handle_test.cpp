/*
 * Spawns tasks that return, panic, ignore a stop or honour one, and joins each to see how its
 * ending is reported. One coroutine goes through the cases in order and collects strings, which
 * the test compares as a single list before checking the log and the flag that an aborted task
 * must leave untouched.
 */
#include "core/sync/join_handle.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/cancellation_token.hpp"
#include "core/sync/sync_test_support.hpp"

namespace qz::sync {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<int> answer_after_yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  co_return 42;
}

// Panics after a suspension, so the failure arises in the resumed task and has to reach the joiner
// through the handle.
boost::asio::awaitable<int> panic_inside_task() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  QZ_PANIC("join handle invariant");
}

// Waits on something that never happens and does not look at any stop token.
boost::asio::awaitable<int> ignore_stop_forever(Notify* never, bool* reached_end) {
  co_await never->notified();
  *reached_end = true;
  // Reached only if the wait ends normally; an aborted task must never get here.
  co_return 1;
}

// Stops cleanly once its token is cancelled.
boost::asio::awaitable<int> stop_on_token(CancellationToken token) {
  co_await token.cancelled();
  co_return 7;
}

std::string describe_join(const Result<int, rt::JoinError>& result) {
  return result ? std::to_string(*result) : result.error().display();
}

boost::asio::awaitable<std::vector<std::string>> join_scenarios(boost::asio::any_io_executor executor, Notify* never,
                                                                 bool* reached_end) {
  std::vector<std::string> seen;
  auto value = rt::spawn(executor, answer_after_yield());
  seen.push_back(describe_join(co_await value.join()));

  auto panicking = rt::spawn(executor, panic_inside_task());
  auto panic_result = co_await panicking.join();
  seen.push_back(describe_join(panic_result));
  // The displayed error says only "task panicked", so the panic's own text is fetched separately.
  // The empty string keeps later entries in position if the join succeeds.
  seen.push_back(panic_result ? "" : panic_result.error().panic_message());

  // The deadline passes: the task is aborted even though it ignores its stop.
  auto stuck = rt::spawn(executor, ignore_stop_forever(never, reached_end));
  // The outer result tells whether the task ended in time, and the inner one how it ended. After a
  // missed deadline the handle can still be joined, and then reports the cancellation.
  auto at_deadline = co_await stuck.join_with_deadline(20ms);
  seen.push_back(at_deadline ? "finished" : "deadline");
  seen.push_back(describe_join(co_await stuck.join()));

  // A task that honours its token finishes within the deadline.
  CancellationToken token;
  auto polite = rt::spawn(executor, stop_on_token(token));
  // The task holds a copy of this token, and cancelling here reaches it. It then returns 7 at
  // once, so the 5s is only an upper bound.
  token.cancel();
  auto in_time = co_await polite.join_with_deadline(5s);
  seen.push_back(in_time ? describe_join(*in_time) : "deadline");
  co_return seen;
}

TEST(JoinHandleTest, ValuesPanicsAndDeadlines) {
  // Capturing starts before the runtime does, so the panic logged for the task is caught.
  log::testing::CaptureLogs logs;
  auto runtime = rt::Runtime::start(2);
  Notify never;
  bool reached_end = false;
  auto seen = test_support::run_to_end(*runtime, join_scenarios(runtime->executor(), &never, &reached_end));
  EXPECT_EQ(seen, (std::vector<std::string>{"42", "task panicked", "join handle invariant", "deadline",
                                            "task was cancelled", "7"}));
  EXPECT_FALSE(reached_end);
  EXPECT_TRUE(logs.contains(log::Level::kError, "[runtime] task panicked: join handle invariant"));
}

}  // namespace
}  // namespace qz::sync
