#pragma once
// ChildProcess: a started child of ours, held through a pidfd so that
// signals and waits can never reach a later process that reuses its pid.
// Move-only. Destroying it neither kills nor reaps the child (the reaper
// collects a zombie nobody waits for).
//
// wait() and wait_for() are coroutines of the async runtime: they watch the
// pidfd and never block a worker. The child must outlive them.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_reaper.hpp"

namespace qz::process {

struct ExitStatus {
  int code = -1;    // the exit code, or -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, else 0

  [[nodiscard]] bool success() const { return code == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)".
  [[nodiscard]] std::string display() const;
};

class ChildProcess {
 public:
  ChildProcess(pid_t pid, fs::UniqueFd pidfd, WaitedChild registration)
      : pid_(pid), pidfd_(std::move(pidfd)), registration_(std::move(registration)) {}
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;

  // The child's pid until it has been reaped.
  [[nodiscard]] std::optional<pid_t> id() const;
  [[nodiscard]] int pidfd() const { return pidfd_.get(); }

  // SIGKILL through the pidfd. Fails once the child has been reaped.
  Result<void, IoError> kill();
  // Sends `signal` through the pidfd.
  Result<void, IoError> send_signal(int signal);

  // Reaps the child when it has ended; nullopt while it runs.
  Result<std::optional<ExitStatus>, IoError> try_wait();
  // Blocks until the child has ended and reaps it.
  Result<ExitStatus, IoError> wait_blocking();
  // Completes when the child has ended (reaping it).
  boost::asio::awaitable<Result<ExitStatus, IoError>> wait();
  // Like wait(), but gives nullopt when `limit` passes first.
  boost::asio::awaitable<Result<std::optional<ExitStatus>, IoError>> wait_for(std::chrono::milliseconds limit);
  // Whether the child ends within `limit`, leaving it unreaped: its pid
  // still names it (and its session), so what it left can be ended first.
  boost::asio::awaitable<Result<bool, IoError>> ends_within(std::chrono::milliseconds limit);

 private:
  // waitid on the pidfd for the child's end, with the extra `options`;
  // whether it has ended.
  Result<bool, IoError> wait_by_pidfd(int options);
  Result<ExitStatus, IoError> reap_ended();

  pid_t pid_ = 0;
  fs::UniqueFd pidfd_;
  WaitedChild registration_;
  std::optional<ExitStatus> status_;
};

// pidfd_open(2) for `pid`, close-on-exec.
Result<fs::UniqueFd, IoError> open_pidfd(pid_t pid);
// pidfd_send_signal(2).
Result<void, IoError> signal_pidfd(int pidfd, int signal);

}  // namespace qz::process
