/*
 * Runs a coroutine as a task on its own strand and records how it ended in a TaskControl shared by
 * the task, those who abort it and those who wait for it. The completion handler stores any
 * failure, marks the task finished and wakes the waiters. An abort only asks: it sends a
 * cancellation signal to the strand, and the task is finished once its handler has run.
 */
#include "core/sync/join_handle.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/runtime/task_panic.hpp"
#include "core/runtime/task_strand.hpp"

namespace qz::sync::detail {

struct TaskControl::Runner {
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;  // emitted only on `strand`
};

namespace {

bool is_operation_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& system_error) {
    return system_error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

boost::asio::awaitable<void> wait_until_task_finished(std::shared_ptr<TaskControl> control) {
  for (;;) {
    std::uint64_t epoch = 0;
    {
      std::lock_guard lock(control->mutex);
      // Finished and the epoch are read under one lock, so a task that ends after this check
      // advances the count past the value waited on.
      if (control->finished) co_return;
      epoch = control->done.epoch();
    }
    co_await control->done.wait_past(epoch);
  }
}

}  // namespace

void start_task(const std::shared_ptr<TaskControl>& control, const boost::asio::any_io_executor& executor,
                boost::asio::awaitable<void> task, std::source_location spawned_at) {
  auto runner = std::make_shared<TaskControl::Runner>();
  runner->strand = rt::make_task_strand(executor);
  // Set before the task is spawned, since abort_task() reads it without the lock.
  control->runner = runner;
  boost::asio::co_spawn(
      runner->strand, std::move(task),
      boost::asio::bind_cancellation_slot(
          runner->signal.slot(), [control, runner, spawned_at](std::exception_ptr error) {
            {
              // The failure and the finished flag change under one lock, so whoever sees the task
              // finished also sees its failure. The handler's copy of runner keeps the signal
              // alive until the task has ended.
              std::lock_guard lock(control->mutex);
              if (error) {
                // Both conditions are needed: an operation_aborted that nobody requested is
                // reported as a panic, and so is a different exception thrown after an abort
                // request.
                if (control->abort_requested && is_operation_aborted(error)) {
                  control->store_failure_locked(rt::JoinError::cancelled());
                } else {
                  control->store_failure_locked(rt::JoinError::panicked(rt::report_task_panic(error, spawned_at)));
                }
              }
              control->finished = true;
            }
            control->done.advance();
          }));
}

void abort_task(const std::shared_ptr<TaskControl>& control) {
  {
    std::lock_guard lock(control->mutex);
    if (control->finished || control->abort_requested) return;
    // Recorded before the signal is posted, so the handler can recognise the resulting
    // operation_aborted as a requested one.
    control->abort_requested = true;
  }
  auto runner = control->runner;
  // The slot belongs to the task's strand; emitting anywhere else would race.
  boost::asio::post(runner->strand, [runner] { runner->signal.emit(boost::asio::cancellation_type::terminal); });
}

boost::asio::awaitable<bool> wait_task_finished(std::shared_ptr<TaskControl> control,
                                                std::optional<std::chrono::steady_clock::duration> deadline) {
  if (!deadline) {
    co_await wait_until_task_finished(control);
    co_return true;
  }
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  // The limit is a duration counted from here. When it expires, only this wait is cancelled; the
  // task runs on.
  boost::asio::steady_timer timer(executor, *deadline);
  auto finished = wait_until_task_finished(control);
  auto expired = timer.async_wait(boost::asio::use_awaitable);
  auto first_of = std::move(finished) || std::move(expired);
  co_await std::move(first_of);
  std::lock_guard lock(control->mutex);
  // The answer comes from the flag and not from which wait won, so a task that finishes just as
  // the timer expires still counts as finished.
  co_return control->finished;
}

}  // namespace qz::sync::detail
