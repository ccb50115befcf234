// The tree guard's own process (tree_guard.hpp): this executable started
// with kTreeGuardFlag and the application's pid. It is entered from a
// constructor, before main, so that every program that links the contained
// spawn (the application, its tests, its benchmarks) serves as its own
// guard without a word in its main. Only function-local statics are used
// from here on: the program's other globals may not be constructed yet.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/process/session_tree.hpp"
#include "platform/process/tree_guard_protocol.hpp"

namespace qz::process {
namespace {

// How long the guard goes on looking for what is left of its trees.
constexpr auto kEndingTime = std::chrono::seconds(3);
constexpr auto kEndingRecheck = std::chrono::milliseconds(10);

using Watched = std::unordered_map<pid_t, std::string>;

// Takes in one message; false at the socket's end (or its failure).
// `wait`: block for it; otherwise only what is already queued.
bool take_message(Watched& watched, bool wait) {
  char buffer[kMaxGuardMessage + 1];
  while (true) {
    const ssize_t got = ::recv(kGuardSocketDescriptor, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (auto message = parse_guard_message(std::string_view(buffer, static_cast<std::size_t>(got)))) {
      if (message->watch) {
        watched.insert_or_assign(message->leader, std::move(message->mark));
      } else {
        watched.erase(message->leader);
      }
    }
    return true;
  }
}

// The application has ended: every process group at once (most of each
// tree is in its leader's), then whatever left the group, found through the
// session and the mark, until nothing of any tree is left.
void end_trees(const Watched& watched) {
  for (const auto& [leader, mark] : watched) ::kill(-leader, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kEndingTime;
  for (bool any_left = true; any_left && std::chrono::steady_clock::now() < deadline;) {
    any_left = false;
    for (const auto& [leader, mark] : watched) {
      auto signalled = signal_session(leader, SIGKILL, mark);
      if (!signalled.has_value() || *signalled > 0) any_left = true;
    }
    if (any_left) std::this_thread::sleep_for(kEndingRecheck);
  }
}

int run_tree_guard(pid_t application) {
  Watched watched;
  // Opened before the parent is checked: if the application is our parent
  // after the open, the pidfd names it and not a later process of its pid.
  fs::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, application, 0)));
  if (ended.is_valid() && ::getppid() == application) {
    pollfd waits[2] = {{kGuardSocketDescriptor, POLLIN, 0}, {ended.get(), POLLIN, 0}};
    while (true) {
      const int ready = ::poll(waits, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || waits[1].revents != 0) break;
      if (waits[0].revents != 0 && !take_message(watched, true)) break;
    }
  }
  // What the application sent before it ended is still queued.
  while (take_message(watched, false)) {
  }
  end_trees(watched);
  return 0;
}

}  // namespace

std::vector<std::string> tree_guard_command(pid_t application) {
  return {"/proc/self/exe", std::string(kTreeGuardFlag), std::to_string(application)};
}

namespace {

std::optional<pid_t> guard_mode_application(int argc, char** argv) {
  if (argc != 3 || argv == nullptr || argv[1] == nullptr || argv[2] == nullptr) return std::nullopt;
  if (std::string_view(argv[1]) != kTreeGuardFlag) return std::nullopt;
  const std::string_view text = argv[2];
  pid_t application = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), application);
  if (error != std::errc() || end != text.data() + text.size() || application <= 0) return std::nullopt;
  return application;
}

// glibc hands a constructor of the executable the program's arguments.
__attribute__((constructor)) void enter_tree_guard_mode(int argc, char** argv, char** /*envp*/) {
  if (auto application = guard_mode_application(argc, argv)) ::_exit(run_tree_guard(*application));
}

}  // namespace
}  // namespace qz::process
