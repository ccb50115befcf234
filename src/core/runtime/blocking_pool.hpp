#pragma once
// The blocking pool: separate threads for work that blocks (SQLite, file
// system, child-process waits), so that it never stalls the runtime's workers.
//
//   auto load = [db] { return db->load(); };
//   auto rows = co_await qz::rt::run_blocking(std::move(load));
//   if (!rows) ... rows.error().display() == "task panicked"
//
// Threads are started on demand up to a maximum and end after an idle period.
// A job wakes the thread that went idle last: its core is the one most likely
// still awake and its caches warm, and the threads idle longest are the ones
// that run out their idle period and end.
// The awaiting coroutine resumes on its own executor with the job's value. A
// panic (or any exception) inside the job reaches the awaiter as
// JoinError::panicked, never as a crash; it is reported to the panic hook.
// The job itself cannot be interrupted: a coroutine aborted while it waits
// ends when the job has finished. A job may hold plain references into the
// frame that awaits it (a database the frame's state owns), so the shutdown
// of the awaiting coroutine's execution context first waits, at most 2 s,
// for the jobs its coroutines await; then it destroys those coroutines,
// unrun, after every job that ended and the job's own captures. A coroutine
// whose job still runs past that bound is kept, never resumed nor destroyed
// (logged once per context), and the job's value is dropped when it ends.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>
#include <vector>

#include "core/result.hpp"
#include "core/runtime/join_error.hpp"

namespace qz::rt {

namespace detail {

// The completions an execution context is owed by blocking jobs. A blocking
// job may finish after the runtime that awaits it has shut down.
class ContextLiveness;
std::shared_ptr<ContextLiveness> context_liveness(const boost::asio::any_io_executor& executor);
// Holds `completion` (which resumes a coroutine of `executor`'s context) until
// post_parked(key). If the context shuts down first, the completion is
// destroyed then, unrun, while the context still exists: it holds a coroutine
// frame and work of that context, like the context's own pending operations.
std::uint64_t park_completion(ContextLiveness& liveness, boost::asio::any_io_executor executor,
                              std::move_only_function<void()> completion);
// Called by the job of the completion parked under `key` once it and its
// captures are gone: posts the completion to its executor; while the
// context shuts down, marks the job ended instead, for the shutdown to
// destroy the completion; once the context is gone, does nothing.
void post_parked(ContextLiveness& liveness, std::uint64_t key);
// How long the shutdown of `executor`'s context waits for the jobs its
// coroutines await before keeping those still running (2 s unless set).
void set_job_drain_bound(const boost::asio::any_io_executor& executor, std::chrono::milliseconds bound);
// Reports an exception that escaped a blocking job and returns the panic message.
std::string report_blocking_panic(const std::exception_ptr& error);

// A task's first slice on a pool thread (rt::start_on_blocking_pool), admitted
// while the context is not shutting down. The context's shutdown waits until
// every admitted slice has ended.
class FirstSliceTicket {
 public:
  explicit FirstSliceTicket(ContextLiveness& liveness);
  ~FirstSliceTicket();
  FirstSliceTicket(const FirstSliceTicket&) = delete;
  FirstSliceTicket& operator=(const FirstSliceTicket&) = delete;
  [[nodiscard]] bool admitted() const { return admitted_; }

 private:
  ContextLiveness& liveness_;
  bool admitted_;
};

// Stops admitting first slices on `executor`'s context and waits up to
// `bound` for those under way to end; false when some still run.
bool retire_first_slices(const boost::asio::any_io_executor& executor, std::chrono::milliseconds bound);

// Whether the calling thread is a pool thread running a task's first slice,
// where blocking jobs run in place. Not inline: a coroutine may keep a
// thread_local's address across a suspension, and resume on another thread.
[[nodiscard]] bool running_first_slice_on_pool();

// Whether the calling thread runs, in place, the first slice of a task
// started there by start_in_place: a thread that must not wait, where a
// task may do what waits for nobody and hands on the rest.
[[nodiscard]] bool running_first_slice_in_place();

template <class R, class F>
Result<R, JoinError> invoke_blocking_job(F& job) {
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return {};
    } else {
      return job();
    }
  } catch (...) {
    return fail(JoinError::panicked(report_blocking_panic(std::current_exception())));
  }
}

}  // namespace detail

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit BlockingPool(Options options);
  BlockingPool() : BlockingPool(Options{}) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Runs the jobs already queued, then joins every thread.
  ~BlockingPool();

  // The process-wide pool behind run_blocking. Never destroyed: its threads
  // may still be blocked in a child wait when the process exits.
  static BlockingPool& shared();

  // Queues `job` on a pool thread. An exception escaping it is a panic of
  // that job (reported to the hook, the thread keeps serving).
  void submit(std::move_only_function<void()> job);

  // Runs `job` on a pool thread and resumes the calling coroutine on its own
  // executor with the result. Awaited in a task's first slice on a pool
  // thread (rt::start_on_blocking_pool), the job runs there, in place.
  template <class F>
  boost::asio::awaitable<Result<std::invoke_result_t<F&>, JoinError>> run(F job);

  [[nodiscard]] std::size_t thread_count() const;
  // Threads waiting for a job that none has been handed to yet.
  [[nodiscard]] std::size_t idle_thread_count() const;

 private:
  // One idle thread's wake-up. Shared, so that a submitter may notify it
  // after letting go of the pool's mutex even if the thread has moved on.
  struct IdleSlot {
    std::condition_variable wake;
    bool woken = false;
  };

  void worker_loop();
  // Under the mutex: the thread that went idle last, told to wake; nothing
  // when every thread is busy.
  std::shared_ptr<IdleSlot> wake_last_idle();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable all_exited_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t threads_ = 0;
  // The idle threads, the one idle longest first.
  std::vector<std::shared_ptr<IdleSlot>> idle_;
  // Threads woken for a job that have not taken it yet.
  std::size_t waking_ = 0;
  bool stopping_ = false;
};

namespace detail {

// The job on a pool thread, the caller resumed on its own executor.
template <class Out, class F>
boost::asio::awaitable<Out> run_pooled(BlockingPool& pool, F job) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Out)>(
      [&pool](auto handler, F job) {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        auto liveness = detail::context_liveness(executor);
        boost::asio::any_io_executor tracked =
            boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
        // The handler stays with the context, not with the job: the job may
        // outlive the context, the handler must not.
        auto out = std::make_shared<std::optional<Out>>();
        const auto key = detail::park_completion(
            *liveness, std::move(tracked),
            [handler = std::move(handler), out]() mutable { std::move(handler)(std::move(**out)); });
        pool.submit([job = std::optional<F>(std::move(job)), out = std::move(out), liveness = std::move(liveness),
                     key]() mutable {
          out->emplace((*job)());
          // What the job holds goes first: once the job is marked ended, the
          // context's shutdown may destroy what its references point into.
          job.reset();
          detail::post_parked(*liveness, key);
        });
      },
      boost::asio::use_awaitable, std::move(job));
}

// The job in place when awaited in a first slice on a pool thread; else as
// run_pooled. The check is made when awaited, not when the awaitable is made.
template <class Out>
boost::asio::awaitable<Out> run_in_first_slice(BlockingPool& pool, std::move_only_function<Out()> job) {
  if (!running_first_slice_on_pool()) co_return co_await run_pooled<Out>(pool, std::move(job));
  Out out = job();
  // Resumes through the strand, which runs it at once on this thread: a
  // task that ends in this slice then answers here too, not from a post.
  co_await boost::asio::dispatch(boost::asio::use_awaitable);
  co_return out;
}

}  // namespace detail

// Not a coroutine itself: a coroutine frame holding the caller's (often
// file-local) lambda type would have no linkage in this header.
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>, JoinError>> BlockingPool::run(F job) {
  using R = std::invoke_result_t<F&>;
  using Out = Result<R, JoinError>;
  auto guarded = [job = std::move(job)]() mutable { return detail::invoke_blocking_job<R>(job); };
  if (detail::running_first_slice_on_pool()) {
    return detail::run_in_first_slice<Out>(*this, std::move_only_function<Out()>(std::move(guarded)));
  }
  return detail::run_pooled<Out>(*this, std::move(guarded));
}

// run() on the process-wide pool.
template <class F>
boost::asio::awaitable<Result<std::invoke_result_t<F&>, JoinError>> run_blocking(F job) {
  return BlockingPool::shared().run(std::move(job));
}

}  // namespace qz::rt
