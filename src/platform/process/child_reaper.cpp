#include "platform/process/child_reaper.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/process/proc_stat.hpp"
#include "platform/process/tree_guard.hpp"

namespace qz::process {
namespace {

// The grace of an unregistered zombie (it is reaped only once it has stayed a
// zombie that long), and the pause between passes while zombies remain.
constexpr auto kReaperPass = std::chrono::seconds(1);
// The trees started here that are remembered; the oldest is forgotten first,
// and a forgotten tree is only listed from the whole process table again.
constexpr std::size_t kRememberedStartedTrees = 4096;

struct ReaperRegistry {
  std::mutex mutex;
  std::unordered_map<pid_t, int> waited;  // a reused pid may be registered twice for a moment
  std::unordered_set<pid_t> seen_zombies;  // unregistered zombies of the previous pass
  std::unordered_map<pid_t, std::string> led_sessions;  // leader pid -> its tree's mark
  std::deque<std::pair<pid_t, std::string>> started_trees;  // every leader and mark, oldest first
  // Counts the children started here (ReaperHold::adopt, note_child_started).
  // Waited on as an atomic, so that a spawner holding the registry lock, or a
  // lock the reaper takes under it (the tree guard's), can still give the wake.
  std::atomic<std::uint64_t> children_started = 0;
};

ReaperRegistry& reaper_registry() {
  static auto* registry = new ReaperRegistry;  // never destroyed: the thread outlives static destruction
  return *registry;
}

// Whether a child of ours is a zombie now; WNOWAIT leaves it for its waiter.
bool has_zombie_child() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Returns once a child of ours (one started here or an adopted orphan) is a
// zombie, without reaping it; with no child at all, once a child is started
// here. Nothing else can give this process a child: an orphan is adopted only
// from below a child of ours, which is then still unreaped, so no timer is
// needed to notice one.
void await_zombie_child() {
  auto& registry = reaper_registry();
  while (true) {
    // Read before the wait: a child started after it answers "no child" is
    // then seen as a change, not lost.
    const std::uint64_t started = registry.children_started.load();
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0) return;
    if (errno == EINTR) continue;
    // ECHILD: nothing can become a zombie before a child exists again.
    registry.children_started.wait(started);
    return;
  }
}

// Sleeps until something ends instead of looking every pass: an idle
// application has no reaper wake-ups. Only while zombies remain (their
// waiters have yet to collect them, or unregistered ones sit out their
// grace) does it look again after each pass.
void run_reaper() {
  while (true) {
    await_zombie_child();
    reap_unowned_zombies();
    if (has_zombie_child()) std::this_thread::sleep_for(kReaperPass);
  }
}

}  // namespace

WaitedChild& WaitedChild::operator=(WaitedChild&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    leads_session_ = std::exchange(other.leads_session_, false);
  }
  return *this;
}

void WaitedChild::release() {
  if (pid_ == 0) return;
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.waited.find(pid_);
  if (it != registry.waited.end() && --it->second == 0) registry.waited.erase(it);
  // Before the reaper may collect the child: unregistered, it is its to reap.
  if (leads_session_) registry.led_sessions.erase(pid_);
  leads_session_ = false;
  pid_ = 0;
}

void WaitedChild::lead_session(std::string mark) {
  if (pid_ == 0) return;
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  if (registry.started_trees.size() == kRememberedStartedTrees) registry.started_trees.pop_front();
  registry.started_trees.emplace_back(pid_, mark);
  registry.led_sessions.insert_or_assign(pid_, std::move(mark));
  leads_session_ = true;
}

void WaitedChild::end_session_lead() {
  if (!leads_session_) return;
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  registry.led_sessions.erase(pid_);
  unguard_tree(pid_);
  leads_session_ = false;
}

WaitedChild ReaperHold::adopt(pid_t pid) {
  auto& registry = reaper_registry();
  ++registry.waited[pid];
  note_child_started();
  return WaitedChild(pid);
}

void note_child_started() {
  auto& registry = reaper_registry();
  registry.children_started.fetch_add(1);
  registry.children_started.notify_all();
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
    // Asked of the kernel without a /proc read; WNOWAIT leaves it for its waiter.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      zombies.insert(pid);
    }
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
    // A dropped child of ours may still be watched (tree_guard.hpp).
    unguard_tree(pid);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) ++reaped;
  }
  registry.seen_zombies = std::move(still_waiting);
  return reaped;
}

std::unordered_map<pid_t, std::string> led_sessions() {
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  return registry.led_sessions;
}

bool tree_started_here(pid_t leader, std::string_view mark) {
  if (leader <= 0) return false;
  auto& registry = reaper_registry();
  std::lock_guard lock(registry.mutex);
  return std::ranges::any_of(registry.started_trees,
                             [&](const auto& tree) { return tree.first == leader && tree.second == mark; });
}

bool adopts_orphans() {
  int subreaper = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0;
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
      ::pthread_setname_np(::pthread_self(), kReaperThreadName);
      run_reaper();
    }).detach();
  });
}

}  // namespace qz::process
