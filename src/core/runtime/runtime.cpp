#include "core/runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/panic/thread_name.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/periodic_context.hpp"
#include "core/runtime/task_panic.hpp"
#include "core/runtime/task_strand.hpp"

namespace qz::rt {

namespace {

constexpr std::chrono::seconds kFirstSliceShutdownBound{2};

// Runs `io` on the calling thread until it is stopped.
void serve(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      // A plain handler (not a coroutine) threw: a panic of that handler
      // only; the thread goes on serving the others.
      auto message = report_escaped_exception(std::current_exception(), std::source_location::current());
      QZ_LOG_ERROR(kRuntimeLogTarget, "[runtime] handler panicked: {}", message);
    }
  }
}

// The periodic context, as a service of the runtime's io_context: found from
// any of the runtime's executors, and gone with the runtime.
class PeriodicContextService : public boost::asio::execution_context::service {
 public:
  using key_type = PeriodicContextService;
  static inline boost::asio::execution_context::id id;

  explicit PeriodicContextService(boost::asio::execution_context& owner)
      : boost::asio::execution_context::service(owner), work_(io_.get_executor()) {
    thread_ = std::thread([this] {
      set_current_thread_name("qz-periodic");
      serve(io_);
    });
  }

  PeriodicContextService(const PeriodicContextService&) = delete;
  PeriodicContextService& operator=(const PeriodicContextService&) = delete;
  ~PeriodicContextService() override { stop(); }

  void shutdown() override { stop(); }

  // Safe to call more than once; called from the periodic thread, that
  // thread is not joined.
  void stop() {
    std::lock_guard lock(stop_mutex_);
    work_.reset();
    io_.stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  [[nodiscard]] boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::mutex stop_mutex_;
};

}  // namespace

boost::asio::any_io_executor periodic_executor(const boost::asio::any_io_executor& runtime_executor) {
  auto& context = boost::asio::query(runtime_executor, boost::asio::execution::context);
  return boost::asio::use_service<PeriodicContextService>(context).executor();
}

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
      serve(io);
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
  // The periodic loops use the state the runtime's tasks use: they stop first.
  if (boost::asio::has_service<PeriodicContextService>(impl_->io)) {
    boost::asio::use_service<PeriodicContextService>(impl_->io).stop();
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
  boost::asio::co_spawn(make_task_strand(executor), std::move(task), [spawned_at](std::exception_ptr error) {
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
