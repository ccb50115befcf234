#include "platform/shell/main_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <mutex>
#include <optional>

namespace qz::shell {

namespace asio = boost::asio;

// The gate is shared with every poster; the loop clears it before the context
// is destroyed, so a late post from another thread never touches a dead context.
struct LoopPoster::Gate {
  std::mutex mutex;
  asio::io_context* context = nullptr;
};

bool LoopPoster::post(LoopTask task) const {
  std::unique_lock lock(gate_->mutex);
  if (gate_->context == nullptr) {
    lock.unlock();
    return false;  // `task` is destroyed here, outside the lock
  }
  // Asio wants copyable handlers; the shared box carries the move-only task.
  asio::post(*gate_->context, [box = std::make_shared<LoopTask>(std::move(task))] { (*box)(); });
  return true;
}

struct MainLoop::Impl {
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<std::thread::id> loop_thread{};
  std::atomic<bool> stop_requested{false};
};

MainLoop::MainLoop()
    : impl_(std::make_unique<Impl>()), poster_(LoopPoster(std::make_shared<LoopPoster::Gate>())) {
  poster_.gate_->context = &impl_->context;
}

MainLoop::~MainLoop() {
  {
    std::lock_guard lock(poster_.gate_->mutex);
    poster_.gate_->context = nullptr;
  }
  impl_.reset();
}

void MainLoop::run() {
  struct ThreadMark {
    std::atomic<std::thread::id>& slot;
    ~ThreadMark() { slot.store(std::thread::id{}); }
  } mark{impl_->loop_thread};
  impl_->loop_thread.store(std::this_thread::get_id());
  if (impl_->context.stopped()) impl_->context.restart();
  // A stop requested before the loop started still counts: the thread that
  // asked may already be waiting for `run` to return.
  if (impl_->stop_requested.exchange(false)) return;
  impl_->work.emplace(impl_->context.get_executor());
  impl_->context.run();
  impl_->stop_requested.store(false);
}

void MainLoop::stop() {
  impl_->stop_requested.store(true);
  impl_->context.stop();
}

bool MainLoop::is_loop_thread() const { return impl_->loop_thread.load() == std::this_thread::get_id(); }

asio::io_context& MainLoop::context() { return impl_->context; }

}  // namespace qz::shell
