// The asynchronous waits of ChildProcess: the pidfd becomes readable when
// the child ends, so a worker never blocks on a child.

#include <fcntl.h>
#include <sys/wait.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <memory>

#include "platform/process/child_process.hpp"

namespace qz::process {

// Layers three waits over one pidfd: wait() is wait_for() without a limit, and wait_for() first
// lets ends_within() watch for the end, then reaps through try_wait(). Only that last step
// collects the child, so a caller of ends_within() can still act on its pid and must reap it
// afterwards.
boost::asio::awaitable<Result<ExitStatus, IoError>> ChildProcess::wait() {
  QZ_CO_TRY(auto status, co_await wait_for(std::chrono::milliseconds::max()));
  if (!status) co_return fail(IoError::custom("the wait for the child ended without its exit"));
  co_return *status;
}

boost::asio::awaitable<Result<std::optional<ExitStatus>, IoError>> ChildProcess::wait_for(
    std::chrono::milliseconds limit) {
  QZ_CO_TRY(const bool ended, co_await ends_within(limit));
  if (!ended) co_return std::optional<ExitStatus>();
  co_return try_wait();
}

boost::asio::awaitable<Result<bool, IoError>> ChildProcess::ends_within(std::chrono::milliseconds limit) {
  if (status_) co_return true;
  // WNOWAIT peeks without reaping. A child that has already ended gives true even with a limit of
  // 0.
  QZ_CO_TRY(const bool ended, wait_by_pidfd(WNOHANG | WNOWAIT));
  if (ended) co_return true;
  auto executor = co_await boost::asio::this_coro::executor;
  // The stream descriptor closes what it is given, so it gets a duplicate and pidfd_ stays open
  // for later waits and signals.
  const int watched = ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) co_return fail(IoError::from_errno(errno));
  auto descriptor = std::make_shared<boost::asio::posix::stream_descriptor>(executor, watched);
  // Shared with the timer's handler, which may still run after this coroutine has returned.
  auto timed_out = std::make_shared<bool>(false);
  std::optional<boost::asio::steady_timer> timer;
  // The maximum means no limit; added to the current time it would overflow the deadline.
  if (limit != std::chrono::milliseconds::max()) {
    timer.emplace(executor, limit);
    // On the coroutine's own executor: the descriptor is never touched from two threads.
    timer->async_wait(boost::asio::bind_executor(executor, [descriptor, timed_out](const boost::system::error_code& error) {
      if (error) return;
      *timed_out = true;
      boost::system::error_code ignored;
      descriptor->cancel(ignored);
    }));
  }
  while (true) {
    boost::system::error_code error;
    co_await descriptor->async_wait(boost::asio::posix::descriptor_base::wait_read,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, error));
    // Asked before the timeout flag is read, so a child that ends just as the limit passes counts
    // as ended.
    auto now = wait_by_pidfd(WNOHANG | WNOWAIT);
    if (!now.has_value() || *now) {
      if (timer) timer->cancel();
      co_return now;
    }
    if (*timed_out) co_return false;
    if (error && error != boost::asio::error::operation_aborted) {
      if (timer) timer->cancel();
      co_return fail(IoError::custom(error.message()));
    }
  }
}

}  // namespace qz::process
