#include "core/runtime/pool_first_start.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/panic/thread_name.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"

namespace qz::rt {
namespace {

using namespace std::chrono_literals;

std::string thread_name() { return current_thread_name().value_or("unnamed"); }

// Runs `task` on `strand` and hands the steps it saw to `done`, or
// "panicked" when it threw.
void spawn_steps(const boost::asio::any_io_executor& strand, boost::asio::awaitable<std::vector<std::string>> task,
                 std::promise<std::vector<std::string>>& done) {
  boost::asio::co_spawn(strand, std::move(task), [&done](std::exception_ptr error, std::vector<std::string> steps) {
    if (error) steps = {"panicked"};
    done.set_value(std::move(steps));
  });
}

// Where each step of a task started on the pool ran: its first slice and the
// blocking job it awaits share one pool thread (no hand-off), and after a
// real wait it is a runtime task like any other, whose blocking jobs go to
// the pool and come back.
TEST(PoolFirstStartTest, FirstSliceRunsInPlaceAndLaterStepsOnTheRuntime) {
  auto runtime = Runtime::start(2);
  std::promise<std::vector<std::string>> done;
  auto seen = done.get_future();

  start_on_blocking_pool(runtime->executor(), [&done](const boost::asio::any_io_executor& strand) {
    auto task = []() -> boost::asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> steps;
      const auto start_thread = std::this_thread::get_id();
      steps.push_back(thread_name());
      const auto job_thread = co_await run_blocking([] { return std::this_thread::get_id(); });
      steps.push_back(job_thread && *job_thread == start_thread ? "job in place" : "job handed off");

      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 5ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
      steps.push_back(thread_name());
      const auto later_job = co_await run_blocking([] { return thread_name(); });
      steps.push_back(later_job ? *later_job : "failed");
      steps.push_back(thread_name());
      co_return steps;
    };
    spawn_steps(strand, task(), done);
  });

  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"qz-blocking", "job in place", "qz-runtime-worker", "qz-blocking",
                                                  "qz-runtime-worker"}));
}

// A task started in place takes its first step on the calling thread, before
// the start returns, and knows it is there; the blocking job it awaits goes
// to the pool, and it resumes on the runtime; one that leaves the calling
// thread goes on from the runtime. Once the runtime has shut down nothing is
// started.
TEST(PoolFirstStartTest, InPlaceStartTakesTheFirstStepHereAndHandsOnTheBlockingJob) {
  // The calling thread's own name, whatever an earlier test in this process
  // named it.
  const std::string here = thread_name();
  auto runtime = Runtime::start(2);
  std::promise<std::vector<std::string>> done;
  auto seen = done.get_future();
  std::vector<std::string> before_return;

  start_in_place(runtime->executor(), [&](const boost::asio::any_io_executor& strand) {
    auto task = [&before_return]() -> boost::asio::awaitable<std::vector<std::string>> {
      before_return.push_back(thread_name());
      before_return.push_back(detail::running_first_slice_in_place() ? "in place" : "not in place");
      const auto job = co_await run_blocking([] { return thread_name(); });
      co_return std::vector<std::string>{job ? *job : "failed", thread_name(),
                                         detail::running_first_slice_in_place() ? "in place" : "not in place"};
    };
    spawn_steps(strand, task(), done);
  });
  EXPECT_EQ(before_return, (std::vector<std::string>{here, "in place"}));
  EXPECT_FALSE(detail::running_first_slice_in_place());
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"qz-blocking", "qz-runtime-worker", "not in place"}));

  // Leaving the calling thread goes on from a runtime worker; elsewhere it
  // goes on where it is.
  std::promise<std::vector<std::string>> left;
  auto left_seen = left.get_future();
  start_in_place(runtime->executor(), [&left](const boost::asio::any_io_executor& strand) {
    auto task = []() -> boost::asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> steps{thread_name()};
      co_await leave_the_calling_thread();
      steps.push_back(thread_name());
      co_await leave_the_calling_thread();
      steps.push_back(thread_name());
      co_return steps;
    };
    spawn_steps(strand, task(), left);
  });
  ASSERT_EQ(left_seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(left_seen.get(), (std::vector<std::string>{here, "qz-runtime-worker", "qz-runtime-worker"}));

  runtime->shutdown();
  bool started = false;
  start_in_place(runtime->executor(), [&started](const boost::asio::any_io_executor&) { started = true; });
  EXPECT_FALSE(started);
}

// A runtime shutting down while a first slice runs on a pool thread waits for
// that slice instead of destroying the context under it; the task's frame,
// parked on a timer by then, goes with the context.
TEST(PoolFirstStartTest, ShutdownWaitsForAFirstSliceUnderWay) {
  auto runtime = Runtime::start(2);
  std::promise<void> in_job;
  std::promise<void> release_job;
  auto release = release_job.get_future().share();
  auto frame_alive = std::make_shared<int>(0);
  std::weak_ptr<int> frame_watch = frame_alive;

  start_on_blocking_pool(runtime->executor(), [&, frame_alive = std::move(frame_alive)](
                                                  const boost::asio::any_io_executor& strand) mutable {
    auto task = [](std::shared_ptr<int> held, std::promise<void>* in_job,
                   std::shared_future<void> release) -> boost::asio::awaitable<void> {
      (void)co_await run_blocking([in_job, release] {
        in_job->set_value();
        release.wait();
        return 0;
      });
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
      co_await timer.async_wait(boost::asio::use_awaitable);
      ++*held;
    };
    boost::asio::co_spawn(strand, task(std::move(frame_alive), &in_job, release), [](std::exception_ptr) {});
  });
  ASSERT_EQ(in_job.get_future().wait_for(10s), std::future_status::ready);

  auto shut = std::async(std::launch::async, [&runtime] { runtime->shutdown(); });
  EXPECT_EQ(shut.wait_for(100ms), std::future_status::timeout);
  release_job.set_value();
  ASSERT_EQ(shut.wait_for(10s), std::future_status::ready);
  runtime.reset();
  EXPECT_TRUE(frame_watch.expired());
}

}  // namespace
}  // namespace qz::rt
