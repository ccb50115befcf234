#include "platform/process/contained_run.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <memory>

#include "core/runtime/blocking_pool.hpp"
#include "core/write_all.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::process {
namespace contained_run_detail {

// SIGPIPE is blocked on the pool thread for the write, and one raised by a
// broken pipe is taken back, so the failure stays an EPIPE.
void feed_stdin_in_background(fs::UniqueFd input, std::string text) {
  auto feed = [input = std::make_shared<fs::UniqueFd>(std::move(input)), text = std::move(text)] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    auto written = write_all(input->get(), text);
    if (!written.has_value() && written.error().os_code() == EPIPE) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    input->reset();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  };
  rt::BlockingPool::shared().submit(std::move(feed));
}

// Ends whatever of the session is left (the child itself included, unless
// it has ended), then collects the child.
boost::asio::awaitable<Result<ExitStatus, IoError>> end_session_and_reap(ChildProcess& child, pid_t leader) {
  auto terminate = [leader] { return terminate_session(leader); };
  (void)co_await rt::run_blocking(std::move(terminate));
  co_return co_await child.wait();
}

}  // namespace contained_run_detail

boost::asio::awaitable<ContainedRun> run_contained(ContainedSpawnOptions options, std::optional<std::string> stdin_text,
                                                   std::chrono::milliseconds limit) {
  using namespace contained_run_detail;
  ContainedRun run;
  if (stdin_text) options.stdin_mode = StdioMode::kPipe;
  auto held = spawn_held(options);
  if (!held.has_value()) {
    run.error = held.error().display();
    co_return run;
  }
  const pid_t leader = held->pid();
  fs::UniqueFd input = held->take_stdin();
  auto child = std::move(*held).release();
  if (!child.has_value()) {
    run.error = child.error().display();
    co_return run;
  }
  if (stdin_text) feed_stdin_in_background(std::move(input), std::move(*stdin_text));

  auto ended = co_await child->ends_within(limit);
  if (!ended.has_value()) {
    run.kind = ContainedRun::Kind::kWaitFailed;
    run.error = ended.error().display();
    (void)co_await end_session_and_reap(*child, leader);
    co_return run;
  }
  if (!*ended) {
    run.kind = ContainedRun::Kind::kTimedOut;
    (void)co_await end_session_and_reap(*child, leader);
    co_return run;
  }
  // What the program left running in its session goes before the program
  // is collected, while the tree guard still watches it.
  auto status = options.tree_ends_with_application ? co_await end_session_and_reap(*child, leader)
                                                   : co_await child->wait();
  if (!status.has_value()) {
    run.kind = ContainedRun::Kind::kWaitFailed;
    run.error = status.error().display();
    co_return run;
  }
  run.kind = ContainedRun::Kind::kExited;
  run.status = *status;
  co_return run;
}

}  // namespace qz::process
