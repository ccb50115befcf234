#include "agents/process/probe_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/process/child_reaper.hpp"
#include "platform/process/spawn_attributes.hpp"

extern char** environ;

namespace qz::agents {

namespace probe_child_detail {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string system_error_text(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// How long a pipe must stay quiet after the child exited to count as done.
constexpr int kQuietAfterExitMs = 50;

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Ends the child's whole session (its group) and reaps the child. The child
// is never reaped before this, even after it exited, so its pid and with it
// the group id cannot have passed to an unrelated process.
void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  reap(pid);
}

// The exit code of a child that has ended (-1 when a signal ended it), read
// without reaping it; nullopt while it runs.
Result<std::optional<int>, IoError> peek_exit(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return std::optional<int>{};
    return fail(IoError::from_errno(errno));
  }
  if (info.si_pid != pid) return std::optional<int>{};
  return std::optional<int>(info.si_code == CLD_EXITED ? info.si_status : -1);
}

}  // namespace probe_child_detail

ProbeOutcome run_probe_child(const ProbeOptions& options) {
  using namespace probe_child_detail;
  using Clock = std::chrono::steady_clock;
  ProbeOutcome outcome;
  if (options.argv.empty()) {
    outcome.error = system_error_text(ENOENT);
    return outcome;
  }

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    outcome.error = system_error_text(errno);
    return outcome;
  }
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.error = system_error_text(errno);
    return outcome;
  }
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  process::start_in_own_session_with_default_signals(attributes);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  auto set_later = [&options](std::string_view name) {
    if (name == "PATH" && options.path_env) return true;
    for (const auto& [extra, value] : options.extra_env) {
      if (extra == name) return true;
    }
    return false;
  };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (set_later(text.substr(0, text.find('=')))) continue;
    env_storage.emplace_back(*entry);
  }
  if (options.path_env) env_storage.push_back("PATH=" + *options.path_env);
  for (std::size_t i = 0; i < options.extra_env.size(); ++i) {
    const auto& [name, value] = options.extra_env[i];
    bool overridden = false;
    for (std::size_t j = i + 1; j < options.extra_env.size(); ++j) overridden |= options.extra_env[j].first == name;
    if (!overridden) env_storage.push_back(name + "=" + value);
  }
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage = options.argv;
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Registered as waited before it can end: the application's reaper leaves it to us.
  process::WaitedChild waited;
  int spawned = 0;
  {
    auto hold = process::hold_reaper();
    spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (spawned == 0) waited = hold.adopt(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out_write.reset();
  err_write.reset();
  if (spawned != 0) {
    outcome.error = system_error_text(spawned);
    return outcome;
  }

  const auto deadline = Clock::now() + options.time_limit;
  // Readable once the child ended: its pipes can close before its exit shows,
  // and the wait must then end with the exit, not at the next quiet pause.
  // Without one (an old kernel) the pause is the fallback.
  Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::optional<int> exit_code;
  std::array<char, 4096> buffer{};
  std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
  std::array<Fd*, 2> streams{&out_read, &err_read};
  while (true) {
    std::array<pollfd, 3> fds{{{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}, {-1, POLLIN, 0}}};
    const bool streams_open = out_read.fd >= 0 || err_read.fd >= 0;
    if (!exit_code) {
      auto peeked = peek_exit(pid);
      if (!peeked.has_value()) {
        outcome.kind = ProbeOutcome::Kind::kWaitFailed;
        outcome.error = peeked.error().display();
        kill_group_and_reap(pid);
        return outcome;
      }
      exit_code = *peeked;
    }
    if (exit_code && !streams_open) break;
    if (!exit_code) fds[2].fd = ended.fd;  // only until the exit is seen: it stays readable
    const auto now = Clock::now();
    if (now >= deadline) {
      kill_group_and_reap(pid);
      outcome.kind = ProbeOutcome::Kind::kTimedOut;
      return outcome;
    }
    const int wait_ms = static_cast<int>(std::min<long long>(
        kQuietAfterExitMs, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) {
      outcome.kind = ProbeOutcome::Kind::kWaitFailed;
      outcome.error = system_error_text(errno);
      kill_group_and_reap(pid);
      return outcome;
    }
    // Once the child is gone, a pipe that its own descendants still hold open
    // but keep quiet is not waited for; a busy one is, but only until the limit.
    if (ready == 0 && exit_code && wait_ms == kQuietAfterExitMs) break;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        std::string& sink = *sinks[i];
        const std::size_t room = options.output_cap - std::min(options.output_cap, sink.size());
        sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        streams[i]->reset();
      }
    }
  }
  reap(pid);
  outcome.kind = ProbeOutcome::Kind::kExited;
  outcome.exit_code = *exit_code;
  return outcome;
}

}  // namespace qz::agents
