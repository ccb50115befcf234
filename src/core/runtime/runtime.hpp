#pragma once
// The async runtime: one Asio io_context run by a pool of worker threads, on
// which asynchronous commands and the long-lived tasks run as coroutines.
//
//   auto runtime = qz::rt::Runtime::start(4);
//   qz::rt::spawn_detached(runtime->executor(), serve_forever());
//
// Include this header only where tasks are started; it brings in Asio.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <source_location>

namespace qz::rt {

class Runtime {
 public:
  // Starts `threads` workers (the number of CPUs when 0). Workers are named
  // "qz-runtime-worker" in panic records.
  static std::unique_ptr<Runtime> start(std::size_t threads);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Shuts down (see shutdown()).
  ~Runtime();

  // The executor of the io_context. Spawn tasks through spawn_detached or
  // spawn (sync/join_handle.hpp), which give every task its own strand.
  [[nodiscard]] boost::asio::any_io_executor executor() const;

  // Stops the io_context and joins the workers. Tasks still suspended are
  // never resumed; their frames are destroyed with the runtime. Safe to call
  // more than once; called from a worker, that worker is not joined.
  void shutdown();

  [[nodiscard]] std::size_t thread_count() const;

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs `task` on its own strand of `executor` without waiting for it. An
// exception escaping the task is a panic of that task: it is reported to the
// panic hook (QZ_PANIC already did so when raised; any other exception is
// reported at `spawned_at`), logged as "[runtime] task panicked: <message>",
// and the process keeps running.
void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::source_location spawned_at = std::source_location::current());

// spawn_detached, but the task starts from the executor's queue even when
// called on one of the executor's threads, where spawn_detached runs the
// task's first steps at once, before it returns. For handlers that must only
// hand work over, such as those called by a reader task between two lines.
void spawn_detached_later(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                          std::source_location spawned_at = std::source_location::current());

}  // namespace qz::rt
