#include "platform/process/contained_spawn.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/toolchain/sanitizer_build.hpp"
#include "platform/process/session_group_niceness.hpp"
#include "platform/process/tree_guard.hpp"
#include "platform/process/tree_mark.hpp"

extern char** environ;

namespace qz::process {
namespace {

// Everything the child needs, prepared by the caller so that the child
// allocates nothing.
struct ForkPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  const char* terminal = nullptr;  // slave path of a pseudo-terminal, or null
  int stdio[3] = {-1, -1, -1};  // child ends; -1 keeps the inherited stream
  int barrier = -1;             // child end of the barrier socket
  int exec_error = -1;          // write end of the close-on-exec error pipe
  int inherited = -1;           // kept across exec as kInheritedDescriptor, or -1
  pid_t parent = 0;
  int nice = 0;
  int first_realtime_signal = 34;  // SIGRTMIN, read before the child starts
};

[[noreturn]] void child_fail(int error_fd, int error) {
  [[maybe_unused]] auto written = ::write(error_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child: async-signal-safe calls only, and no write to memory
// but its own stack (it shares the application's memory until exec).
[[noreturn]] void run_forked_child(const ForkPlan& plan) {
  // Fixed descriptors 3 (barrier) and 4 (error pipe); first lift them above
  // the numbers about to be overwritten.
  const int barrier = ::fcntl(plan.barrier, F_DUPFD, 5);
  const int error_fd = ::fcntl(plan.exec_error, F_DUPFD, 5);
  if (barrier < 0 || error_fd < 0) ::_exit(127);
  const int inherited = plan.inherited >= 0 ? ::fcntl(plan.inherited, F_DUPFD, 6) : -1;
  if (plan.inherited >= 0 && inherited < 0) child_fail(error_fd, errno);
  if (::setsid() < 0) child_fail(error_fd, errno);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // The application may have ended before the death signal was armed.
  if (::getppid() != plan.parent) ::_exit(127);
  ::setpriority(PRIO_PROCESS, 0, plan.nice);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  // Only the signals whose handler can be set: a refused call would write
  // errno, which is the spawner thread's while the memory is shared.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP || (signal >= 32 && signal < plan.first_realtime_signal)) continue;
    ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int stream = 0; stream < 3; ++stream) {
    if (plan.stdio[stream] >= 0 && ::dup2(plan.stdio[stream], stream) < 0) child_fail(error_fd, errno);
  }
  if (plan.terminal != nullptr) {
    // The first terminal a session leader opens without O_NOCTTY becomes its
    // controlling terminal; TIOCSCTTY says so explicitly.
    const int slave = ::open(plan.terminal, O_RDWR | O_CLOEXEC);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(error_fd, errno);
    for (int stream = 0; stream < 3; ++stream) {
      if (::dup2(slave, stream) < 0) child_fail(error_fd, errno);
    }
  }
  if (::dup2(barrier, 3) < 0 || ::dup2(error_fd, 4) < 0) child_fail(error_fd, errno);
  // dup2 leaves the copy without close-on-exec: it survives the exec.
  if (inherited >= 0 && ::dup2(inherited, kInheritedDescriptor) < 0) child_fail(4, errno);
  ::close_range(inherited >= 0 ? kInheritedDescriptor + 1 : kInheritedDescriptor, ~0U, 0);
  ::fcntl(4, F_SETFD, FD_CLOEXEC);
  // Set up: the application may record us now.
  char release = 1;
  if (::write(3, &release, 1) != 1) ::_exit(127);
  ssize_t got = 0;
  do {
    got = ::read(3, &release, 1);
  } while (got < 0 && errno == EINTR);
  // The application dropped us without releasing: end before running anything.
  if (got != 1) ::_exit(127);
  ::close(3);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) child_fail(4, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fail(4, errno);
}

// The child's own stack while it shares the application's memory.
constexpr std::size_t kChildStackBytes = 256 * 1024;

// Everything the child reads before its exec, kept at one address for it.
struct ChildLaunch {
  std::vector<std::string> argv_storage;
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  std::string cwd;
  std::string terminal;  // the controlling terminal's path, empty for none
  ForkPlan plan;
  void* stack = MAP_FAILED;

  ChildLaunch() = default;
  ChildLaunch(const ChildLaunch&) = delete;
  ChildLaunch& operator=(const ChildLaunch&) = delete;
  ~ChildLaunch() {
    if (stack != MAP_FAILED) ::munmap(stack, kChildStackBytes);
  }
};

int child_entry(void* launch) { run_forked_child(static_cast<ChildLaunch*>(launch)->plan); }

// Starts the child in the application's memory, on its own stack, with
// every signal blocked until it has set its handlers back: a handler of the
// application must never run in it. The pid, or -1 with errno set.
pid_t start_child(ChildLaunch& launch) {
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = -1;
  if constexpr (kSanitizerBuild) {
    // Neither sanitizer can follow a child that shares its memory (the
    // address sanitizer puts the child's frames on the spawning thread's own
    // stack bookkeeping, where they stay after the exec), so their builds run
    // the same set-up in a forked copy.
    pid = ::fork();
    if (pid == 0) child_entry(&launch);
  } else {
    auto* top = static_cast<char*>(launch.stack) + kChildStackBytes;
    pid = ::clone(child_entry, top, CLONE_VM | SIGCHLD, &launch);
  }
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// The one thread that forks.
class SpawnerThread {
 public:
  static SpawnerThread& instance() {
    static auto* spawner = new SpawnerThread;  // never destroyed: children die with this thread
    return *spawner;
  }

  // Runs `job` on the spawner thread and waits for it.
  void run(const std::function<void()>& job) {
    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([&] {
        job();
        std::lock_guard done_lock(done_mutex);
        done = true;
        done_signal.notify_one();
      });
    }
    ready_.notify_one();
    std::unique_lock done_lock(done_mutex);
    done_signal.wait(done_lock, [&] { return done; });
  }

 private:
  SpawnerThread() {
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

Result<std::pair<fs::UniqueFd, fs::UniqueFd>, IoError> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(IoError::from_errno(errno));
  return std::pair{fs::UniqueFd(ends[0]), fs::UniqueFd(ends[1])};
}

int target_niceness(int increment) {
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) current = 0;
  return std::clamp(current + increment, -20, 19);
}

}  // namespace

HeldChild::~HeldChild() { abandon(); }

void HeldChild::abandon() {
  if (pid_ == 0 || !barrier_) return;
  // EOF at the barrier: the child exits at once, before exec.
  barrier_.reset();
  registration_.end_session_lead();
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(3), static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 && errno == EINTR) {
  }
  pid_ = 0;
}

Result<ChildProcess, IoError> HeldChild::release() && {
  const char release = 1;
  ssize_t sent = 0;
  do {
    sent = ::send(barrier_.get(), &release, 1, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  barrier_.reset();
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_error_.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  exec_error_.reset();
  ChildProcess child(pid_, std::move(pidfd_), std::move(registration_));
  pid_ = 0;
  if (got == static_cast<ssize_t>(sizeof child_error) || sent != 1) {
    (void)child.wait_blocking();
    return fail(IoError::from_errno(got == static_cast<ssize_t>(sizeof child_error) ? child_error : ECHILD));
  }
  return child;
}

Result<HeldChild, IoError> spawn_held(const ContainedSpawnOptions& options) {
  if (options.argv.empty()) return fail(IoError::from_errno(ENOENT));

  auto launch = std::make_shared<ChildLaunch>();
  launch->stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
  if (launch->stack == MAP_FAILED) return fail(IoError::from_errno(errno));
  auto& argv_storage = launch->argv_storage;
  auto& argv = launch->argv;
  auto& env_storage = launch->env_storage;
  auto& envp = launch->envp;
  argv_storage = options.argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (options.env) {
    env_storage = *options.env;
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env_storage.emplace_back(*entry);
  }
  if (!options.tree_mark.empty()) env_storage = with_tree_mark(std::move(env_storage), options.tree_mark);
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  launch->cwd = options.cwd ? options.cwd->string() : std::string();
  launch->terminal = options.controlling_terminal;

  HeldChild held;
  held.launch_ = launch;
  held.tree_mark_ = options.tree_mark;
  fs::UniqueFd child_ends[3];
  fs::UniqueFd dev_null;
  StdioMode modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  // On a terminal the child's streams are the terminal's.
  if (!options.controlling_terminal.empty()) std::ranges::fill(modes, StdioMode::kInherit);
  fs::UniqueFd* parent_ends[3] = {&held.stdin_, &held.stdout_, &held.stderr_};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StdioMode::kPipe) {
      QZ_TRY(auto pipe, make_pipe());
      // stdin: the child reads; stdout/stderr: the child writes.
      if (stream == 0) {
        child_ends[stream] = std::move(pipe.first);
        *parent_ends[stream] = std::move(pipe.second);
      } else {
        child_ends[stream] = std::move(pipe.second);
        *parent_ends[stream] = std::move(pipe.first);
      }
    } else if (modes[stream] == StdioMode::kNull) {
      if (!dev_null) {
        dev_null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!dev_null) return fail(IoError::from_errno(errno));
      }
    }
  }
  int barrier_ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, barrier_ends) != 0) return fail(IoError::from_errno(errno));
  held.barrier_.reset(barrier_ends[0]);
  fs::UniqueFd child_barrier(barrier_ends[1]);
  QZ_TRY(auto error_pipe, make_pipe());
  held.exec_error_ = std::move(error_pipe.first);

  ForkPlan& plan = launch->plan;
  plan.program = argv[0];
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.cwd = options.cwd ? launch->cwd.c_str() : nullptr;
  plan.terminal = launch->terminal.empty() ? nullptr : launch->terminal.c_str();
  for (int stream = 0; stream < 3; ++stream) {
    plan.stdio[stream] = modes[stream] == StdioMode::kPipe   ? child_ends[stream].get()
                         : modes[stream] == StdioMode::kNull ? dev_null.get()
                                                             : -1;
  }
  plan.barrier = child_barrier.get();
  plan.exec_error = error_pipe.second.get();
  plan.inherited = options.inherited_fd;
  plan.parent = ::getpid();
  plan.nice = target_niceness(options.nice_increment);
  plan.first_realtime_signal = SIGRTMIN;

  int fork_error = 0;
  SpawnerThread::instance().run([&] {
    auto hold = hold_reaper();
    const pid_t pid = start_child(*launch);
    if (pid < 0) {
      fork_error = errno;
      return;
    }
    held.pid_ = pid;
    held.registration_ = hold.adopt(pid);
  });
  if (fork_error != 0) return fail(IoError::from_errno(fork_error));
  child_barrier.reset();
  error_pipe.second.reset();
  for (auto& end : child_ends) end.reset();
  dev_null.reset();

  // The child is set up (own session, death signal, niceness) once it says so.
  char ready = 0;
  ssize_t got = 0;
  do {
    got = ::read(held.barrier_.get(), &ready, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) {
    int child_error = ECHILD;
    if (::read(held.exec_error_.get(), &child_error, sizeof child_error) != static_cast<ssize_t>(sizeof child_error)) {
      child_error = ECHILD;
    }
    int status = 0;
    ::waitpid(held.pid_, &status, 0);
    held.pid_ = 0;
    held.barrier_.reset();
    return fail(IoError::from_errno(child_error));
  }

  // The registered child is never reaped behind our back, so its pid still
  // names it here.
  auto pidfd = open_pidfd(held.pid_);
  if (!pidfd.has_value()) {
    ::kill(held.pid_, SIGKILL);
    int status = 0;
    ::waitpid(held.pid_, &status, 0);
    held.pid_ = 0;
    return fail(std::move(pidfd).error());
  }
  held.pidfd_ = std::move(*pidfd);
  // In its session, not yet running anything of its own.
  if (options.session_group_below) lower_session_group(held.pid_, options.nice_increment);
  held.registration_.lead_session(options.tree_mark);
  // Before the release: nothing of the tree runs unwatched.
  if (options.tree_ends_with_application) guard_tree(held.pid_, options.tree_mark);
  return held;
}

}  // namespace qz::process
