#pragma once
// JoinHandle<T>: the handle of a task started with qz::rt::spawn.
//
//   auto handle = qz::rt::spawn(executor, watch_session(token));
//   token.cancel();
//   auto result = co_await handle.join_with_deadline(2s);   // nullopt: aborted at 2 s
//
// Every task runs on its own strand. Dropping the handle detaches the task.
// abort() cancels the task at its current or next suspension point (the
// pending operation completes with operation_aborted, and so does every later
// one); a task that catches that and returns normally still yields its value.
// An exception escaping the task is a panic of the task: reported to the
// panic hook, logged, and returned to the joiner as JoinError::panicked.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <type_traits>

#include "core/panic/panic.hpp"
#include "core/result.hpp"
#include "core/runtime/join_error.hpp"
#include "core/sync/notify.hpp"

namespace qz::sync {

enum class OnDeadline { kAbort, kLeaveRunning };

namespace detail {

// The part of a task's shared state that does not depend on its value type.
class TaskControl {
 public:
  virtual ~TaskControl() = default;

  // Under `mutex`, once the task has ended without a value.
  virtual void store_failure_locked(rt::JoinError error) = 0;

  std::mutex mutex;
  bool finished = false;    // guarded by mutex
  bool abort_requested = false;  // guarded by mutex
  EventCount done;
  // Set by start_task; the signal lives here and its slot is bound to the task.
  struct Runner;
  std::shared_ptr<Runner> runner;
};

void start_task(const std::shared_ptr<TaskControl>& control, const boost::asio::any_io_executor& executor,
                boost::asio::awaitable<void> task, std::source_location spawned_at);
void abort_task(const std::shared_ptr<TaskControl>& control);
// True once finished; false when `deadline` passed first.
boost::asio::awaitable<bool> wait_task_finished(std::shared_ptr<TaskControl> control,
                                                std::optional<std::chrono::steady_clock::duration> deadline);

template <class T>
class TaskState final : public TaskControl {
 public:
  void store_failure_locked(rt::JoinError error) override { result.emplace(fail(std::move(error))); }
  std::optional<Result<T, rt::JoinError>> result;  // guarded by mutex; taken by the first join
};

template <class T>
boost::asio::awaitable<void> run_task_into(std::shared_ptr<TaskState<T>> state, boost::asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    std::lock_guard lock(state->mutex);
    state->result.emplace();
  } else {
    auto value = co_await std::move(task);
    std::lock_guard lock(state->mutex);
    state->result.emplace(std::move(value));
  }
}

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Asks the task to stop at its next suspension point. Any thread; idempotent.
  void abort() const { detail::abort_task(state_); }

  [[nodiscard]] bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // The task's value, or why there is none. A second join of one task is a panic.
  boost::asio::awaitable<Result<T, rt::JoinError>> join();

  // Waits at most `deadline`. Returns the task's result when it finished in
  // time; otherwise nullopt, after aborting it (kAbort) or leaving it running.
  // The handle can be joined again later either way.
  boost::asio::awaitable<std::optional<Result<T, rt::JoinError>>> join_with_deadline(
      std::chrono::steady_clock::duration deadline, OnDeadline on_deadline = OnDeadline::kAbort);

 private:
  Result<T, rt::JoinError> take_result() {
    std::lock_guard lock(state_->mutex);
    if (!state_->result) QZ_PANIC("task joined twice");
    auto result = std::move(*state_->result);
    state_->result.reset();
    return result;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class T>
boost::asio::awaitable<Result<T, rt::JoinError>> JoinHandle<T>::join() {
  std::shared_ptr<detail::TaskControl> control = state_;
  std::optional<std::chrono::steady_clock::duration> no_deadline;
  co_await detail::wait_task_finished(std::move(control), no_deadline);
  co_return take_result();
}

template <class T>
boost::asio::awaitable<std::optional<Result<T, rt::JoinError>>> JoinHandle<T>::join_with_deadline(
    std::chrono::steady_clock::duration deadline, OnDeadline on_deadline) {
  std::shared_ptr<detail::TaskControl> control = state_;
  std::optional<std::chrono::steady_clock::duration> limit = deadline;
  const bool finished = co_await detail::wait_task_finished(std::move(control), limit);
  std::optional<Result<T, rt::JoinError>> result;
  if (finished) {
    result.emplace(take_result());
  } else if (on_deadline == OnDeadline::kAbort) {
    abort();
  }
  co_return result;
}

}  // namespace qz::sync

namespace qz::rt {

// Starts `task` on its own strand of `executor` and returns its handle. A
// panic of the task is reported at once (not only when joined).
template <class T>
sync::JoinHandle<T> spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
                          std::source_location spawned_at = std::source_location::current()) {
  auto state = std::make_shared<sync::detail::TaskState<T>>();
  sync::detail::start_task(state, executor, sync::detail::run_task_into<T>(state, std::move(task)), spawned_at);
  return sync::JoinHandle<T>(std::move(state));
}

}  // namespace qz::rt
