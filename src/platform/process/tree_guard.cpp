#include "platform/process/tree_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_reaper.hpp"
#include "platform/process/spawn_attributes.hpp"
#include "platform/process/tree_guard_protocol.hpp"

extern char** environ;

namespace qz::process {
namespace {

// A guard that keeps vanishing is not started over and over: past this many
// starts, trees go unguarded (their leaders still die with the application).
constexpr int kMaxGuardStarts = 4;

class TreeGuard {
 public:
  static TreeGuard& instance() {
    static auto* guard = new TreeGuard;  // never destroyed: its socket must stay open until the process ends
    return *guard;
  }

  void watch(pid_t leader, std::string_view mark) {
    std::lock_guard lock(mutex_);
    const auto& kept = watched_.insert_or_assign(leader, std::string(mark.size() <= kMaxGuardedMark ? mark : ""))
                           .first->second;
    deliver(watch_message(leader, kept));
  }

  void forget(pid_t leader) {
    std::lock_guard lock(mutex_);
    if (watched_.erase(leader) == 0) return;
    deliver(forget_message(leader));
  }

  pid_t pid() {
    std::lock_guard lock(mutex_);
    return pid_;
  }

 private:
  TreeGuard() = default;

  // One message to the guard. A guard that is not running (yet, or any
  // more) is started and told of every tree watched, this one included.
  void deliver(const std::string& message) {
    if (socket_.is_valid() && send_message(message)) return;
    while (starts_ < kMaxGuardStarts) {
      if (!start()) continue;
      bool told = true;
      for (const auto& [leader, mark] : watched_) {
        if (!(told = send_message(watch_message(leader, mark)))) break;
      }
      if (told) return;
    }
    socket_.reset();
    pid_ = 0;
  }

  bool send_message(const std::string& message) const {
    while (true) {
      if (::send(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL) >= 0) return true;
      if (errno != EINTR) return false;
    }
  }

  // This executable again, in its guard mode, in a
  // session of its own in the root folder, with the socket as descriptor 3
  // and nothing else open.
  bool start() {
    ++starts_;
    socket_.reset();
    pid_ = 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    fs::UniqueFd ours(ends[0]);
    fs::UniqueFd theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kGuardSocketDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, kGuardSocketDescriptor + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    start_in_own_session_with_default_signals(attributes);
    auto command = tree_guard_command(::getpid());
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, command.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    // Nobody waits for the guard: the reaper collects it, and must not sleep
    // on "no child" while it is the only one.
    note_child_started();
    socket_ = std::move(ours);
    pid_ = pid;
    return true;
  }

  std::mutex mutex_;
  std::unordered_map<pid_t, std::string> watched_;  // leader -> its tree's mark
  fs::UniqueFd socket_;
  pid_t pid_ = 0;
  int starts_ = 0;
};

}  // namespace

void guard_tree(pid_t leader, std::string_view mark) {
  if (leader > 0) TreeGuard::instance().watch(leader, mark);
}

void unguard_tree(pid_t leader) {
  if (leader > 0) TreeGuard::instance().forget(leader);
}

pid_t tree_guard_pid() { return TreeGuard::instance().pid(); }

}  // namespace qz::process
