#include "agents/rpc/pipe_io_threads.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/panic/panic_hook.hpp"
#include "core/panic/thread_name.hpp"

namespace qz::agents::rpc {

namespace pipe_io_threads_detail {

constexpr unsigned kMostLoops = 4;

struct PipeLoop {
  // Run by one thread only: the loop never wakes another for its waiting.
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
};

class PipeLoops {
 public:
  PipeLoops() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1U, kMostLoops);
    for (unsigned i = 0; i < count; ++i) {
      auto& loop = loops_.emplace_back(std::make_unique<PipeLoop>());
      std::thread([io = &loop->io] {
        set_current_thread_name("qz-agent-pipes");
        for (;;) {
          try {
            io->run();
            return;
          } catch (...) {
            // A plain handler (not a coroutine) threw: a panic of that
            // handler only; the loop goes on serving the others.
            auto message = report_escaped_exception(std::current_exception(), std::source_location::current());
            QZ_LOG_ERROR("quillarbor_lib::agents::rpc", "[agent-pipes] handler panicked: {}", message);
          }
        }
      }).detach();
    }
  }

  boost::asio::any_io_executor next() {
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
    return loops_[index]->io.get_executor();
  }

 private:
  std::vector<std::unique_ptr<PipeLoop>> loops_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace pipe_io_threads_detail

boost::asio::any_io_executor next_pipe_io_executor() {
  // Never destroyed: tasks may still wait on a pipe when the process ends,
  // and their loops must not be torn down under them.
  static auto* loops = new pipe_io_threads_detail::PipeLoops();
  return loops->next();
}

}  // namespace qz::agents::rpc
