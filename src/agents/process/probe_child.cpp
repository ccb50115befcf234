#include "agents/process/probe_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/process/child_reaper.hpp"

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

// Ends the child's whole session (its group) and reaps the child.
void kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  sigset_t default_signals;
  sigfillset(&default_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (options.path_env && std::strncmp(*entry, "PATH=", 5) == 0) continue;
    env_storage.emplace_back(*entry);
  }
  if (options.path_env) env_storage.push_back("PATH=" + *options.path_env);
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
  bool exited = false;
  int status = 0;
  std::array<char, 4096> buffer{};
  while (true) {
    std::array<pollfd, 2> fds{{{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}}};
    int open_streams = 0;
    for (auto& p : fds) open_streams += p.fd >= 0 ? 1 : 0;
    if (!exited) {
      const pid_t waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == pid) {
        exited = true;
      } else if (waited < 0 && errno != EINTR) {
        outcome.kind = ProbeOutcome::Kind::kWaitFailed;
        outcome.error = system_error_text(errno);
        kill_group_and_reap(pid);
        return outcome;
      }
    }
    if (exited && open_streams == 0) break;
    const auto now = Clock::now();
    if (!exited && now >= deadline) {
      kill_group_and_reap(pid);
      outcome.kind = ProbeOutcome::Kind::kTimedOut;
      return outcome;
    }
    // Once the child is gone, what its own children still hold open is not waited for.
    const int wait_ms = exited ? 50 : static_cast<int>(std::min<long long>(
                                          50, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) {
      outcome.kind = ProbeOutcome::Kind::kWaitFailed;
      outcome.error = system_error_text(errno);
      if (!exited) kill_group_and_reap(pid);
      return outcome;
    }
    if (ready == 0 && exited) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        (i == 0 ? outcome.out : outcome.err).append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_read : err_read).reset();
      }
    }
  }
  outcome.kind = ProbeOutcome::Kind::kExited;
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace qz::agents
