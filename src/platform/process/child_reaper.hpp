#pragma once
// The application adopts the orphans of its children (it is their child
// subreaper) and reaps the zombies that nobody waits for.
//
// Code that starts a child and waits for it itself registers the child as
// waited: the reaper never touches a registered pid, and it reaps an
// unregistered zombie only after it has stayed a zombie for one whole pass
// (about a second), so a waiter that polls is never robbed. It never reaps
// with waitpid(-1): it sleeps in waitid(P_ALL, WNOWAIT), which wakes it when
// any child ends without collecting that child, then finds the zombies in
// /proc and reaps each unregistered one by its pid. Nothing runs while no
// child ends: no timer, no /proc scan.
//
//   auto hold = process::hold_reaper();           // before fork / posix_spawn
//   pid = fork();  ...
//   process::WaitedChild waited = hold.adopt(pid); // unregistered on destruction
//
// Everything here is callable from any thread.

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace qz::process {

class WaitedChild {
 public:
  WaitedChild() = default;
  explicit WaitedChild(pid_t pid) : pid_(pid) {}
  WaitedChild(WaitedChild&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), leads_session_(std::exchange(other.leads_session_, false)) {}
  WaitedChild& operator=(WaitedChild&& other) noexcept;
  WaitedChild(const WaitedChild&) = delete;
  WaitedChild& operator=(const WaitedChild&) = delete;
  // Unregisters: call it after the child has been reaped.
  ~WaitedChild() { release(); }
  void release();

  // Notes that the child leads a session of its own whose processes carry
  // `mark` (see led_sessions). Call it once the child has made its session.
  void lead_session(std::string mark);
  // Ends that note; call it before the child is reaped, while its pid, and
  // with it the session's number, cannot yet pass to another process.
  void end_session_lead();

 private:
  pid_t pid_ = 0;
  bool leads_session_ = false;
};

// Holds the registry while a child is being created, so that a child that
// ends at once is not reaped before it is registered. Keep it only around
// the fork.
class ReaperHold {
 public:
  [[nodiscard]] WaitedChild adopt(pid_t pid);

 private:
  friend ReaperHold hold_reaper();
  explicit ReaperHold(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// For a child started without a ReaperHold (one nobody registers as waited):
// wakes the reaper if it sleeps for want of any child, so that the child's
// zombie, and the orphans of its tree, are reaped too. Call it after the
// child exists; it takes no lock.
void note_child_started();

// Also starts the reaper (see start_child_reaper).
[[nodiscard]] ReaperHold hold_reaper();

inline constexpr const char* kReaperThreadName = "qz-child-reaper";

// Makes this process the child subreaper and starts the reaper thread
// (named kReaperThreadName), once.
void start_child_reaper();

// Whether `pid` is registered as a child someone here started and waits
// for. A child of ours that is not registered was adopted: an orphan of one
// of our trees.
[[nodiscard]] bool is_waited_child(pid_t pid);

// The sessions led by children of ours that are not yet reaped: each
// leader's pid and the mark of its tree. While a leader is unreaped, its pid
// (and so its session's number) names nothing else: a process seen in such a
// session before this list was taken is in that leader's tree, or has ended.
[[nodiscard]] std::unordered_map<pid_t, std::string> led_sessions();

// Whether a child this process started led a session with this leader pid
// and mark (the most recent thousands of trees are remembered, reaped or
// not). Such a tree began below this process, so while this process adopts
// orphans (adopts_orphans) every live process of it is still below it.
[[nodiscard]] bool tree_started_here(pid_t leader, std::string_view mark);

// Whether this process is the child subreaper: the orphans of its trees are
// re-parented to it, not to whoever adopts orphans above it.
[[nodiscard]] bool adopts_orphans();

// One pass of the reaper; returns how many zombies it reaped. Exposed for
// tests, which drive the passes themselves.
std::size_t reap_unowned_zombies();

}  // namespace qz::process
