#include "core/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/panic/thread_name.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/task_panic.hpp"

namespace qz::rt {

namespace {
constexpr std::chrono::seconds kFirstSliceShutdownBound{2};
}  // namespace

struct Runtime::Impl {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  std::mutex shutdown_mutex;
  // A task's first slice still ran on a pool thread when the runtime shut
  // down: the context is left in place rather than destroyed under it.
  bool kept_for_first_slice = false;
};

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Runtime> Runtime::start(std::size_t threads) {
  if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
  auto impl = std::make_unique<Impl>();
  impl->work.emplace(impl->io.get_executor());
  std::unique_ptr<Runtime> runtime(new Runtime(std::move(impl)));
  auto& io = runtime->impl_->io;
  for (std::size_t i = 0; i < threads; ++i) {
    runtime->impl_->workers.emplace_back([&io] {
      set_current_thread_name("qz-runtime-worker");
      for (;;) {
        try {
          io.run();
          return;
        } catch (...) {
          // A plain handler (not a coroutine) threw: a panic of that handler
          // only; the worker goes on serving the others.
          auto message = report_escaped_exception(std::current_exception(), std::source_location::current());
          QZ_LOG_ERROR(kRuntimeLogTarget, "[runtime] handler panicked: {}", message);
        }
      }
    });
  }
  return runtime;
}

Runtime::~Runtime() {
  shutdown();
  if (impl_->kept_for_first_slice) (void)impl_.release();
}

boost::asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

std::size_t Runtime::thread_count() const { return impl_->workers.size(); }

void Runtime::shutdown() {
  std::lock_guard lock(impl_->shutdown_mutex);
  // A slice waits for no runtime worker, so it ends on its own; only one
  // blocked in a long blocking job outlasts the bound.
  if (!detail::retire_first_slices(impl_->io.get_executor(), kFirstSliceShutdownBound)) {
    impl_->kept_for_first_slice = true;
  }
  impl_->work.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) {
    if (!worker.joinable()) continue;
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  impl_->workers.clear();
}

void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::source_location spawned_at) {
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), [spawned_at](std::exception_ptr error) {
    if (error) (void)report_task_panic(error, spawned_at);
  });
}

void spawn_detached_later(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                          std::source_location spawned_at) {
  boost::asio::post(executor, [executor, task = std::move(task), spawned_at]() mutable {
    spawn_detached(executor, std::move(task), spawned_at);
  });
}

}  // namespace qz::rt
