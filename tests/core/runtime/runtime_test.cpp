#include "core/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log/capture_logs.hpp"
#include "core/panic/panic.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/panic/thread_name.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/periodic_context.hpp"

namespace qz::rt {
namespace {

using namespace std::chrono_literals;

// Records every panic the hook sees; restores the previous hook afterwards.
class RecordingPanicHook {
 public:
  RecordingPanicHook() {
    previous_ = set_panic_hook([this](const PanicInfo& info) {
      {
        std::lock_guard lock(mutex_);
        infos_.push_back(info);
      }
      seen_.notify_all();
    });
  }
  ~RecordingPanicHook() { set_panic_hook(previous_); }
  std::vector<PanicInfo> infos() {
    std::lock_guard lock(mutex_);
    return infos_;
  }
  // Whether `count` panics arrive within `timeout`.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, timeout, [&] { return infos_.size() >= count; });
  }

 private:
  PanicHook previous_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<PanicInfo> infos_;
};

// A panicking detached task reaches the hook and the log, and the runtime keeps
// serving other tasks afterwards.
TEST(RuntimeTest, DetachedTaskPanicIsContained) {
  RecordingPanicHook hook;
  log::testing::CaptureLogs logs;
  auto runtime = Runtime::start(2);

  spawn_detached(runtime->executor(), []() -> boost::asio::awaitable<void> {
    QZ_PANIC("invariant broken: {}", 42);
    co_return;
  }());
  spawn_detached(runtime->executor(), []() -> boost::asio::awaitable<void> {
    throw std::runtime_error("plain exception");
    co_return;
  }());

  std::promise<int> after;
  spawn_detached(runtime->executor(), [](std::promise<int>* done) -> boost::asio::awaitable<void> {
    done->set_value(7);
    co_return;
  }(&after));
  auto future = after.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), 7);

  // The hook hears of a panic before its log line is written: wait for both.
  EXPECT_TRUE(hook.wait_for(2, 30s));
  EXPECT_TRUE(logs.wait_for(log::Level::kError, "[runtime] task panicked: invariant broken: 42", 30s));
  EXPECT_TRUE(logs.wait_for(log::Level::kError, "[runtime] task panicked: plain exception", 30s));
  runtime->shutdown();
  auto infos = hook.infos();
  ASSERT_EQ(infos.size(), 2U);
  std::vector<std::string> messages{infos[0].message, infos[1].message};
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"invariant broken: 42", "plain exception"}));
  for (const auto& info : infos) EXPECT_EQ(info.thread_name, "qz-runtime-worker");
  EXPECT_TRUE(logs.contains(log::Level::kError, "[runtime] task panicked: invariant broken: 42"));
  EXPECT_TRUE(logs.contains(log::Level::kError, "[runtime] task panicked: plain exception"));
}

// Called on a worker, spawn_detached runs the new task's first steps before it
// returns; spawn_detached_later leaves them to the queue, and its task panics
// like any other.
TEST(RuntimeTest, ALaterTaskStartsAfterItsSpawnerReturns) {
  RecordingPanicHook hook;
  log::testing::CaptureLogs logs;
  auto runtime = Runtime::start(1);
  auto executor = runtime->executor();
  std::promise<std::vector<std::string>> order;
  boost::asio::post(executor, [&order, executor] {
    auto steps = std::make_shared<std::vector<std::string>>();
    auto task = [](std::shared_ptr<std::vector<std::string>> steps, std::string name) -> boost::asio::awaitable<void> {
      steps->push_back(name);
      co_return;
    };
    spawn_detached(executor, task(steps, "at once"));
    spawn_detached_later(executor, task(steps, "later"));
    steps->push_back("spawner returned");
    spawn_detached_later(executor, [](std::shared_ptr<std::vector<std::string>> steps,
                                      std::promise<std::vector<std::string>>* done) -> boost::asio::awaitable<void> {
      done->set_value(*steps);
      QZ_PANIC("late panic");
      co_return;
    }(steps, &order));
  });
  auto seen = order.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(seen.get(), (std::vector<std::string>{"at once", "spawner returned", "later"}));
  EXPECT_TRUE(logs.wait_for(log::Level::kError, "[runtime] task panicked: late panic", 30s));
}

// The periodic loops share one thread of their own, whichever runtime thread
// started them, and the runtime's shutdown ends a loop in mid-pause at once:
// neither its hourly pause nor a loop ticking fast holds the shutdown up, and
// no loop steps again once it returned.
TEST(RuntimeTest, PeriodicLoopsRunOnOneThreadAndEndWithTheRuntime) {
  auto runtime = Runtime::start(2);
  const auto periodic = periodic_executor(runtime->executor());
  struct Seen {
    std::mutex mutex;
    std::set<std::string> threads;
    std::atomic<int> steps{0};
  };
  auto seen = std::make_shared<Seen>();
  auto loop = [](std::shared_ptr<Seen> seen, std::chrono::milliseconds period) -> boost::asio::awaitable<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    for (;;) {
      {
        std::lock_guard lock(seen->mutex);
        seen->threads.insert(current_thread_name().value_or("<unnamed>"));
      }
      seen->steps.fetch_add(1);
      boost::asio::steady_timer pause(executor, period);
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
  };
  boost::asio::post(runtime->executor(), [&] { spawn_detached(periodic, loop(seen, 1ms)); });
  spawn_detached(periodic, loop(seen, std::chrono::hours(1)));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen->steps.load() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GE(seen->steps.load(), 20);

  const auto shutdown_began = std::chrono::steady_clock::now();
  runtime->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - shutdown_began, 10s);
  const int steps_at_shutdown = seen->steps.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(seen->steps.load(), steps_at_shutdown);
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->threads, (std::set<std::string>{"qz-periodic"}));
}

// The blocking job's value, or its panic as a failure value, comes back on the
// awaiting coroutine's own strand.
TEST(BlockingPoolTest, ResultsAndPanicsReachTheAwaiterOnItsExecutor) {
  RecordingPanicHook hook;
  auto runtime = Runtime::start(2);
  auto strand = boost::asio::make_strand(runtime->executor());

  auto future = boost::asio::co_spawn(
      strand,
      [](auto strand) -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> seen;
        auto shared_text = std::make_shared<std::string>("rows");
        auto load = [shared_text] { return *shared_text; };
        auto value = co_await run_blocking(std::move(load));
        seen.push_back(value ? *value : value.error().display());
        seen.push_back(strand.running_in_this_thread() ? "on strand" : "elsewhere");

        auto vanish = []() -> int { QZ_PANIC("disk vanished"); };
        auto panicked = co_await run_blocking(vanish);
        seen.push_back(panicked ? "value" : panicked.error().display());
        seen.push_back(panicked ? "" : panicked.error().panic_message());
        seen.push_back(strand.running_in_this_thread() ? "on strand" : "elsewhere");

        auto throw_bad = [] { throw std::logic_error("bad"); };
        auto thrown = co_await run_blocking(throw_bad);
        seen.push_back(thrown ? "value" : thrown.error().display() + ": " + thrown.error().panic_message());
        co_return seen;
      }(strand),
      boost::asio::use_future);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"rows", "on strand", "task panicked", "disk vanished", "on strand",
                                                    "task panicked: bad"}));
  ASSERT_EQ(hook.infos().size(), 2U);
  EXPECT_EQ(hook.infos()[0].thread_name, "qz-blocking");
}

// A pool grows past one thread when jobs block each other, and its destructor
// waits for running jobs instead of leaving them behind.
TEST(BlockingPoolTest, BlockedJobsDoNotStarveLaterOnes) {
  std::promise<void> second_ran;
  std::promise<void> release_first;
  auto release = release_first.get_future().share();
  {
    BlockingPool pool(BlockingPool::Options{.max_threads = 4, .keep_alive = 50ms});
    pool.submit([release] { release.wait(); });
    pool.submit([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
    release_first.set_value();
  }
}

// Waits until `pool` has `count` threads waiting for work.
bool wait_for_idle_threads(const BlockingPool& pool, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.idle_thread_count() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Jobs one at a time go to the thread that went idle last, again and again,
// not round the idle threads in turn: that thread is the warm one, and the
// others are left to reach their idle period and end.
TEST(BlockingPoolTest, EachJobGoesToTheThreadThatWentIdleLast) {
  BlockingPool pool(BlockingPool::Options{.max_threads = 4, .keep_alive = 60s});
  std::promise<std::thread::id> first_thread;
  std::promise<std::thread::id> second_thread;
  std::promise<void> release_first;
  std::promise<void> release_second;
  auto first_released = release_first.get_future().share();
  auto second_released = release_second.get_future().share();
  // Held at once, the two jobs run on two threads.
  pool.submit([&first_thread, first_released] {
    first_thread.set_value(std::this_thread::get_id());
    first_released.wait();
  });
  pool.submit([&second_thread, second_released] {
    second_thread.set_value(std::this_thread::get_id());
    second_released.wait();
  });
  auto first = first_thread.get_future();
  auto second = second_thread.get_future();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  const auto first_id = first.get();
  const auto last_idle_id = second.get();
  ASSERT_NE(first_id, last_idle_id);
  release_first.set_value();
  ASSERT_TRUE(wait_for_idle_threads(pool, 1));
  release_second.set_value();
  ASSERT_TRUE(wait_for_idle_threads(pool, 2));

  std::vector<std::thread::id> ran_on;
  for (int job = 0; job < 5; ++job) {
    std::promise<std::thread::id> ran;
    pool.submit([&ran] { ran.set_value(std::this_thread::get_id()); });
    auto seen = ran.get_future();
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    ran_on.push_back(seen.get());
    ASSERT_TRUE(wait_for_idle_threads(pool, 2));
  }
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, last_idle_id));
  EXPECT_EQ(pool.thread_count(), 2U);
}

// Past its idle period a pool ends every idle thread but one: the job that
// comes after (a periodic round, say) runs on that warm thread, not on one
// started for it.
TEST(BlockingPoolTest, KeepsOneWarmThreadPastTheIdlePeriod) {
  BlockingPool pool(BlockingPool::Options{.max_threads = 4, .keep_alive = 20ms});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::promise<std::thread::id>> started(3);
  for (auto& ran : started) {
    pool.submit([&ran, released] {
      ran.set_value(std::this_thread::get_id());
      released.wait();
    });
  }
  std::vector<std::thread::id> ids;
  for (auto& ran : started) {
    auto seen = ran.get_future();
    ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
    ids.push_back(seen.get());
  }
  ASSERT_EQ(pool.thread_count(), 3U);
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.thread_count() != 1U && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(pool.thread_count(), 1U);
  // Well past the idle period, the last one is still there.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pool.thread_count(), 1U);
  EXPECT_EQ(pool.idle_thread_count(), 1U);
  std::promise<std::thread::id> later;
  pool.submit([&later] { later.set_value(std::this_thread::get_id()); });
  auto seen = later.get_future();
  ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
  EXPECT_NE(std::ranges::find(ids, seen.get()), ids.end());
  EXPECT_EQ(pool.thread_count(), 1U);
}

// Calls `action` when its execution context begins to shut down: a service
// added after the pool's shuts down before it.
class CallAtShutdown : public boost::asio::execution_context::service {
 public:
  using key_type = CallAtShutdown;
  static inline boost::asio::execution_context::id id;
  CallAtShutdown(boost::asio::execution_context& context, std::function<void()> action)
      : boost::asio::execution_context::service(context), action_(std::move(action)) {}
  void shutdown() override { action_(); }

 private:
  std::function<void()> action_;
};

boost::asio::awaitable<void> await_held_job(BlockingPool* pool, std::shared_ptr<int> held,
                                            std::shared_future<void> release, std::promise<void>* started) {
  auto job = [release, started] {
    started->set_value();
    release.wait();
    return 1;
  };
  (void)co_await pool->run(std::move(job));
  ++*held;
}

// Catches an awaiter destroyed with its execution context while its job still
// runs: its frame was leaked, or resumed or destroyed on the dead context.
TEST(BlockingPoolTest, AwaiterIsDestroyedWithItsContextWhileTheJobRuns) {
  BlockingPool pool;
  std::promise<void> started;
  std::promise<void> release_job;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watched = held;
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, await_held_job(&pool, std::move(held), release_job.get_future().share(), &started),
                          boost::asio::detached);
    io.poll();
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    // Released as the context begins to shut down: the shutdown must wait for it.
    boost::asio::make_service<CallAtShutdown>(io, [&release_job] { release_job.set_value(); });
  }
  EXPECT_TRUE(watched.expired());
}

// What a frame owns and its blocking job writes through a plain reference,
// as the close-out of interrupted executions does with the application's
// database.
struct FrameOwned {
  int written = 0;
  int* seen_when_destroyed = nullptr;
  ~FrameOwned() { *seen_when_destroyed = written; }
};

boost::asio::awaitable<void> await_job_into_frame(BlockingPool* pool, std::shared_future<void> release,
                                                  std::promise<void>* started, int* seen_when_destroyed) {
  auto owned = std::make_unique<FrameOwned>();
  owned->seen_when_destroyed = seen_when_destroyed;
  auto job = [&written = owned->written, release, started] {
    started->set_value();
    release.wait();
    written = 7;
  };
  (void)co_await pool->run(std::move(job));
}

// Catches a context shutdown that destroys an awaiter's frame while its job
// still writes into what the frame owns.
TEST(BlockingPoolTest, AContextShutdownDestroysAnAwaiterOnlyAfterItsJob) {
  BlockingPool pool;
  std::promise<void> started;
  std::promise<void> release_job;
  int seen_when_destroyed = -1;
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io, await_job_into_frame(&pool, release_job.get_future().share(), &started, &seen_when_destroyed),
        boost::asio::detached);
    io.poll();
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    boost::asio::make_service<CallAtShutdown>(io, [&release_job] { release_job.set_value(); });
  }
  EXPECT_EQ(seen_when_destroyed, 7);
}

// Catches an exit hung by a job that never ends, or an awaiter destroyed (or
// resumed) under its job once the shutdown stopped waiting for it.
TEST(BlockingPoolTest, AnAwaiterWhoseJobOutrunsTheShutdownIsKeptUnrun) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  std::optional<BlockingPool> pool(std::in_place);
  std::promise<void> started;
  std::promise<void> release_job;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watched = held;
  {
    boost::asio::io_context io;
    detail::set_job_drain_bound(io.get_executor(), 0ms);
    boost::asio::co_spawn(io, await_held_job(&*pool, std::move(held), release_job.get_future().share(), &started),
                          boost::asio::detached);
    io.poll();
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[runtime] blocking jobs still running when their context shut down: 1; their awaiters "
                            "are kept"));
  release_job.set_value();
  pool.reset();  // waits for the job, whose completion finds nobody to resume
  ASSERT_FALSE(watched.expired());
  EXPECT_EQ(*watched.lock(), 0);
}

}  // namespace
}  // namespace qz::rt
