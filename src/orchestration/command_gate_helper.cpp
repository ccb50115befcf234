#include "orchestration/command_gate_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/io_error.hpp"

extern char** environ;

namespace qz::orchestration {
namespace {

void gate_helper_say(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// "fd:<n>" -> n
std::optional<int> parse_barrier_fd(std::string_view name) {
  constexpr std::string_view kPrefix = "fd:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  int fd = -1;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (error != std::errc() || end != name.data() + name.size() || name.empty() || fd < 0) return std::nullopt;
  return fd;
}

enum class BarrierWait { kSignalled, kTimedOut, kFailed };

struct BarrierOutcome {
  BarrierWait wait = BarrierWait::kFailed;
  // For kFailed: the errno of a failed poll or read, or the poll events of a
  // barrier that hung up without its byte.
  unsigned status = 0;
};

BarrierOutcome wait_for_barrier(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Rounded up: poll's millisecond must not end the wait before the deadline.
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() < 0) remaining = std::chrono::milliseconds(0);
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(remaining.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {BarrierWait::kFailed, static_cast<unsigned>(errno)};
    }
    if (ready == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      return {BarrierWait::kTimedOut, 0};
    }
    if ((entry.revents & POLLIN) == 0) return {BarrierWait::kFailed, static_cast<unsigned>(entry.revents)};
    char byte = 0;
    ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return {BarrierWait::kSignalled, 0};
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return {BarrierWait::kFailed, static_cast<unsigned>(errno)};
    // The parent closed the barrier without signalling it.
    return {BarrierWait::kFailed, static_cast<unsigned>(entry.revents)};
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kGateHelperShellNotStarted;
}

// The exit line, then every orphan the shell left is reaped as it ends,
// until none is left (or the parent kills the tree).
void report_and_reap(int barrier, int code) {
  const std::string line = std::to_string(code) + "\n";
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t sent = ::send(barrier, line.data() + at, line.size() - at, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    at += static_cast<std::size_t>(sent);
  }
  int status = 0;
  while (::waitpid(-1, &status, 0) >= 0 || errno == EINTR) {
  }
}

}  // namespace

int run_command_gate_helper(const std::string& barrier_name, const std::string& command_line,
                            const GateHelperOptions& options) {
  auto fd = parse_barrier_fd(barrier_name);
  if (!fd) {
    gate_helper_say("Cannot open command gate attach barrier: " +
                    IoError::custom("the barrier name must have the form fd:<number>").display());
    return kGateHelperBarrierFailed;
  }
  int fd_flags = ::fcntl(*fd, F_GETFD);
  if (fd_flags < 0) {
    gate_helper_say("Cannot open command gate attach barrier: " + IoError::from_errno(errno).display());
    return kGateHelperBarrierFailed;
  }

  // A socket barrier is also the way back: the shell's exit code is written
  // into it, and the helper stays to reap what the shell left behind.
  struct stat barrier_stat {};
  const bool reports_back = ::fstat(*fd, &barrier_stat) == 0 && S_ISSOCK(barrier_stat.st_mode);
  BarrierOutcome outcome = wait_for_barrier(*fd, options.attach_wait);
  if (!reports_back && ::close(*fd) != 0 && errno != EINTR) {
    gate_helper_say("Cannot close command gate attach barrier: " + IoError::from_errno(errno).display());
  }
  switch (outcome.wait) {
    case BarrierWait::kSignalled:
      break;
    case BarrierWait::kTimedOut:
      gate_helper_say("Command gate parent did not attach the helper before the safety timeout");
      return kGateHelperAttachTimedOut;
    case BarrierWait::kFailed:
      gate_helper_say("Command gate attach barrier wait failed with status " + std::to_string(outcome.status));
      return kGateHelperBarrierFailed;
  }

  if (reports_back) {
    // Not the shell's: the barrier stays the helper's own.
    ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    // Whatever the shell starts, even through a double fork into a session
    // of its own, stays the helper's descendant.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string shell = options.shell;
  std::string dash_c = "-c";
  std::string command = command_line;
  char* argv[] = {shell.data(), dash_c.data(), command.data(), nullptr};
  pid_t pid = -1;
  int spawn_error = ::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    gate_helper_say("Cannot start command gate shell after Job Object attachment: " +
                    IoError::from_errno(spawn_error).display());
    return kGateHelperShellNotStarted;
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      gate_helper_say("Command gate shell wait failed: " + IoError::from_errno(errno).display());
      return kGateHelperShellNotStarted;
    }
  }
  const int code = exit_code_of(status);
  if (reports_back) report_and_reap(*fd, code);
  return code;
}

}  // namespace qz::orchestration
