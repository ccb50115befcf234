#include "platform/process/child_reaper.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/process/proc_stat.hpp"

namespace qz::process {
namespace {

constexpr auto kReaperPass = std::chrono::seconds(1);

struct ReaperRegistry {
  std::mutex mutex;
  std::unordered_map<pid_t, int> waited;  // a reused pid may be registered twice for a moment
  std::unordered_set<pid_t> seen_zombies;  // unregistered zombies of the previous pass
};

ReaperRegistry& reaper_registry() {
  static auto* registry = new ReaperRegistry;  // never destroyed: the thread outlives static destruction
  return *registry;
}

}  // namespace

WaitedChild& WaitedChild::operator=(WaitedChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = other.pid_;
    other.pid_ = 0;
  }
  return *this;
}

void WaitedChild::release() {
  if (pid_ == 0) return;
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.waited.find(pid_);
  if (it != registry.waited.end() && --it->second == 0) registry.waited.erase(it);
  pid_ = 0;
}

WaitedChild ReaperHold::adopt(pid_t pid) {
  ++reaper_registry().waited[pid];
  return WaitedChild(pid);
}

ReaperHold hold_reaper() {
  start_child_reaper();
  return ReaperHold(std::unique_lock(reaper_registry().mutex));
}

std::size_t reap_unowned_zombies() {
  auto& registry = reaper_registry();
  auto children = list_own_children();
  if (!children.has_value()) return 0;
  std::unordered_set<pid_t> zombies;
  for (pid_t pid : *children) {
    auto stat = read_proc_stat(pid);
    if (stat.has_value() && stat->is_zombie()) zombies.insert(pid);
  }
  std::size_t reaped = 0;
  std::lock_guard lock(registry.mutex);
  std::unordered_set<pid_t> still_waiting;
  for (pid_t pid : zombies) {
    if (registry.waited.contains(pid)) continue;
    if (!registry.seen_zombies.contains(pid)) {
      still_waiting.insert(pid);
      continue;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) ++reaped;
  }
  registry.seen_zombies = std::move(still_waiting);
  return reaped;
}

bool is_waited_child(pid_t pid) {
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  return registry.waited.contains(pid);
}

void start_child_reaper() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(kReaperPass);
        reap_unowned_zombies();
      }
    }).detach();
  });
}

}  // namespace qz::process
