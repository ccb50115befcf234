#pragma once
// The in-process guards that order everything done to one run, kept for the
// life of the process and never persisted: the lifecycle lock, a try-lock
// admitting one lifecycle transition per run at a time (a second one is
// refused at once, never queued), and the run's effect fence, created on
// demand and kept only while someone holds a handle to it. Both are keyed by
// the run id without its leading and trailing white space. The runs whose
// writer merge is running Git live here too, so every store call of the
// process asks the same set, and so does the signal that wakes the
// duration-budget watchdog when a run enters a status it watches.
//
// Lock order: the lifecycle lock before the fence; both inner locks are
// leaves held for a few set or map operations and never across a wait.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "orchestration/lifecycle/budget_watch.hpp"
#include "orchestration/lifecycle/effect_fence.hpp"
#include "orchestration/store/merges_in_flight.hpp"

namespace qz::orchestration {

class RunLifecycleRegistry;

// One run's lifecycle transition; released on every way out, including the
// destruction of the coroutine that holds it.
class RunLifecycleGuard {
 public:
  RunLifecycleGuard(RunLifecycleGuard&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), run_id_(std::move(other.run_id_)) {}
  RunLifecycleGuard& operator=(RunLifecycleGuard&&) = delete;
  RunLifecycleGuard(const RunLifecycleGuard&) = delete;
  RunLifecycleGuard& operator=(const RunLifecycleGuard&) = delete;
  ~RunLifecycleGuard() { release(); }
  void release();
  [[nodiscard]] const std::string& run_id() const { return run_id_; }

 private:
  friend class RunLifecycleRegistry;
  RunLifecycleGuard(RunLifecycleRegistry* registry, std::string run_id)
      : registry_(registry), run_id_(std::move(run_id)) {}
  RunLifecycleRegistry* registry_;
  std::string run_id_;
};

class RunLifecycleRegistry {
 public:
  // "runId must not be empty"; "An orchestration lifecycle transition is
  // already in progress for run {trimmed id}" (callers that retry on their
  // own schedule look for "lifecycle transition is already in progress").
  Result<RunLifecycleGuard, std::string> begin_transition(std::string_view run_id);
  // The run's live fence, or a new one; entries whose fence has no holder
  // left are pruned first. "Orchestration effect fence runId cannot be
  // empty".
  Result<std::shared_ptr<EffectFence>, std::string> effect_fence(std::string_view run_id);

  WriterMergesInFlight& merges() { return merges_; }
  BudgetWatch& budget_watch() { return budget_watch_; }

  // For tests: how many fence entries the map keeps.
  [[nodiscard]] std::size_t fence_entries();

 private:
  friend class RunLifecycleGuard;
  void end_transition(const std::string& run_id);

  sync::Guarded<std::set<std::string, std::less<>>> transitions_;
  sync::Guarded<std::map<std::string, std::weak_ptr<EffectFence>, std::less<>>> fences_;
  WriterMergesInFlight merges_;
  BudgetWatch budget_watch_;
};

}  // namespace qz::orchestration
