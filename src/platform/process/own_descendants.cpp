#include "platform/process/own_descendants.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace qz::process {
namespace {

// A walk that keeps meeting changes (a busy tree forking and reaping) gives
// up after this many tries; the whole table answers instead.
constexpr int kWalkAttempts = 8;

// Whether `pid` is still a child of this process. waitid answers from the
// kernel's own list without a /proc read; WNOWAIT leaves a zombie for its
// waiter.
bool still_our_child(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// One walk; nothing when it did not hold still.
std::optional<std::vector<Descendant>> walk_once(const ChildFilter& enter) {
  const pid_t self = ::getpid();
  auto own = list_own_children();
  if (!own.has_value()) return std::nullopt;
  std::vector<std::pair<pid_t, pid_t>> queue;  // (process, the parent it was listed under)
  for (pid_t child : *own) {
    if (enter(child)) {
      queue.emplace_back(child, self);
    } else if (!still_our_child(child)) {
      return std::nullopt;
    }
  }
  std::vector<Descendant> found;
  // Whose lists were read, by start time: each must still be there at the end.
  std::vector<std::pair<pid_t, std::uint64_t>> listed_below;
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const auto [pid, parent] = queue[next];
    auto stat = read_proc_stat(pid);
    // Gone or moved since its parent's list was read: that list may have
    // skipped a sibling.
    if (!stat.has_value() || stat->ppid != parent) return std::nullopt;
    if (stat->is_zombie()) continue;
    auto children = list_children(pid);
    if (!children.has_value()) return std::nullopt;
    found.push_back(Descendant{.pid = pid, .parent = parent, .stat = *stat});
    listed_below.emplace_back(pid, stat->start_time);
    for (pid_t child : *children) queue.emplace_back(child, pid);
  }
  for (const auto& [pid, start_time] : listed_below) {
    auto stat = read_proc_stat(pid);
    if (!stat.has_value() || stat->is_zombie() || stat->start_time != start_time) return std::nullopt;
  }
  return found;
}

}  // namespace

std::optional<std::vector<Descendant>> read_own_descendants(const ChildFilter& enter) {
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    if (auto found = walk_once(enter)) return found;
  }
  return std::nullopt;
}

}  // namespace qz::process
