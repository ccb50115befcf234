/*
 * Waits for, signals and reaps one child through its pidfd. A wait first only observes that the
 * child has ended; reap_ended() then collects it and stores the status. From then on the stored
 * status answers further waits, signals are refused and the pidfd is closed.
 */
#include "platform/process/child_process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz::process {
namespace {

constexpr idtype_t kWaitByPidfd = static_cast<idtype_t>(3);  // P_PIDFD

ExitStatus exit_status_from(const siginfo_t& info) {
  ExitStatus status;
  // si_status holds the exit code after CLD_EXITED and the signal number when a signal ended the
  // child, with or without a core dump.
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

}  // namespace

std::string ExitStatus::display() const {
  if (signal == 0) return "exit status: " + std::to_string(code);
  // Null for a number without an abbreviation, which is then shown bare; 9 gives "signal: 9
  // (SIGKILL)".
  const char* name = ::sigabbrev_np(signal);
  return "signal: " + std::to_string(signal) + (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
}

Result<fs::UniqueFd, IoError> open_pidfd(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return fail(IoError::from_errno(errno));
  return fs::UniqueFd(static_cast<int>(fd));
}

Result<void, IoError> signal_pidfd(int pidfd, int signal) {
  if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) return fail(IoError::from_errno(errno));
  return {};
}

std::optional<pid_t> ChildProcess::id() const {
  // Once the child is reaped, its pid may already belong to another process.
  if (status_) return std::nullopt;
  return pid_;
}

Result<void, IoError> ChildProcess::kill() { return send_signal(SIGKILL); }

Result<void, IoError> ChildProcess::send_signal(int signal) {
  if (status_) return fail(IoError::custom("the child has already been reaped"));
  return signal_pidfd(pidfd_.get(), signal);
}

Result<std::optional<ExitStatus>, IoError> ChildProcess::try_wait() {
  if (status_) return status_;
  // WNOWAIT leaves the ended child a zombie, so its pid cannot be reused before reap_ended() has
  // let go of the session.
  QZ_TRY(auto ended, wait_by_pidfd(WNOHANG | WNOWAIT));
  if (!ended) return std::optional<ExitStatus>();
  return reap_ended();
}

Result<ExitStatus, IoError> ChildProcess::wait_blocking() {
  if (status_) return *status_;
  QZ_TRY_VOID(wait_by_pidfd(WNOWAIT));
  return reap_ended();
}

Result<bool, IoError> ChildProcess::wait_by_pidfd(int options) {
  // Zeroed because waitid() with WNOHANG also returns 0 while the child is still running; si_pid
  // is then 0 and the result is false.
  siginfo_t info{};
  while (::waitid(kWaitByPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED | options) != 0) {
    if (errno != EINTR) return fail(IoError::from_errno(errno));
  }
  return info.si_pid != 0;
}

// The child has ended and is still a zombie: the session it led is let go
// of while its pid still names it, then it is collected.
Result<ExitStatus, IoError> ChildProcess::reap_ended() {
  registration_.end_session_lead();
  siginfo_t info{};
  while (::waitid(kWaitByPidfd, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
    if (errno != EINTR) return fail(IoError::from_errno(errno));
  }
  if (info.si_pid == 0) return fail(IoError::custom("the ended child was no longer there to reap"));
  status_ = exit_status_from(info);
  pidfd_.reset();
  registration_.release();
  return *status_;
}

}  // namespace qz::process
