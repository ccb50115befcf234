/*
 * Holds background jobs in a single list under one mutex and decides which run, merge, wait or
 * drop out. A request passes from new_context_job to push, which joins it to a queued job of the
 * same kind and workspace or appends it. take_due hands out what has fallen due, and the runner
 * claims the workspace with try_claim_run, ending with finish_run or, after a failure,
 * reschedule_failed. The set of running workspaces holds back their later jobs, and the failure
 * counts per workspace set the length of the next back-off.
 */
#include "project_context/context_job_queue.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "project_context/store/store_database.hpp"

namespace qz::project_context {

namespace {

// Indexed by the numeric value of TriggerReason, so the entries must follow the enum's order; a
// reason added past the end makes at() throw. A higher number wins a merge: kCommit (4) replaces
// kPostTurn (3), but not kUserUpdate (5).
constexpr std::array<int, 11> kReasonRank = {1, 1, 0, 1, 2, 4, 3, 5, 6, 0, 0};

int rank_of(TriggerReason reason) { return kReasonRank.at(static_cast<std::size_t>(reason)); }

// Bootstrap and rebuild jobs are protected by kind, a user's update by its reason. A queued
// file-change job that merges with a user update takes over that reason and is protected from then
// on.
bool is_evictable(const ContextJob& job) {
  return (job.kind == JobKind::kReconcile || job.kind == JobKind::kPrune || job.kind == JobKind::kIncremental) &&
         job.reason != TriggerReason::kUserUpdate;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string_view job_kind_word(JobKind kind) {
  static constexpr std::array<std::string_view, 5> kWords = {"reconcile", "prune", "incremental", "bootstrap",
                                                             "rebuild"};
  return kWords.at(static_cast<std::size_t>(kind));
}

// The default branch covers file changes, HEAD moves, commits, finished turns and user updates,
// which therefore all coalesce into one incremental job per workspace.
JobKind job_kind_of(TriggerReason reason) {
  switch (reason) {
    case TriggerReason::kProjectOpen:
    case TriggerReason::kSessionStart:
    case TriggerReason::kWorktree:
      return JobKind::kBootstrap;
    case TriggerReason::kUserRebuild:
      return JobKind::kRebuild;
    case TriggerReason::kIdleReconcile:
      return JobKind::kReconcile;
    case TriggerReason::kMaintenance:
      return JobKind::kPrune;
    default:
      return JobKind::kIncremental;
  }
}

bool is_debounced(TriggerReason reason) {
  return reason == TriggerReason::kFileChange || reason == TriggerReason::kGitHead ||
         reason == TriggerReason::kCommit || reason == TriggerReason::kPostTurn;
}

ContextJob new_context_job(TriggerReason reason, std::string workspace_key, std::vector<std::string> paths,
                           JobClock::time_point now) {
  return ContextJob{.job_id = new_prefixed_id("job"),
                    .workspace_key = std::move(workspace_key),
                    .paths = std::move(paths),
                    .due = is_debounced(reason) ? now + kJobDebounce : now,
                    .kind = job_kind_of(reason),
                    .reason = reason};
}

std::chrono::milliseconds job_retry_delay(std::string_view job_id, std::uint32_t previous_attempts) {
  // With no earlier failure the delay is 2000 ms; with 7 it would be 256000 ms and is cut to
  // 240000 ms. Limiting the shift to 20 keeps it defined for huge counts.
  const std::uint64_t delay = std::min<std::uint64_t>(2000ULL << std::min<std::uint32_t>(previous_attempts, 20),
                                                      240000ULL);
  // Setting the low bit makes the modulus odd and never zero: a delay of 2000 gives 501, so the
  // jitter is 0 to 500 ms.
  const std::uint64_t modulus = (delay / 4) | 1ULL;
  return std::chrono::milliseconds(delay + fnv1a(job_id) % modulus);
}

// The caller holds mutex_. The queued job keeps its id, so callers that were given that id can
// still refer to it.
void JobQueue::merge_into(Queued& queued, ContextJob job) {
  ContextJob& target = queued.job;
  if (rank_of(job.reason) > rank_of(target.reason)) target.reason = job.reason;
  // An empty list stands for the whole workspace and absorbs any narrower one, from either side of
  // the merge.
  if (job.paths.empty()) {
    target.paths.clear();
    queued.path_set.clear();
  } else if (!target.paths.empty()) {
    for (auto& path : job.paths) {
      // At the cap the list widens to the whole workspace instead of dropping paths, so no change
      // is lost.
      if (target.paths.size() >= kJobPathCap) {
        target.paths.clear();
        queued.path_set.clear();
        break;
      }
      if (queued.path_set.insert(path).second) target.paths.push_back(std::move(path));
    }
  }
  // Two debounced requests push the start back: changes at 0 and 500 ms run at 1250 ms. Otherwise
  // the earlier instant wins, so an urgent request is not delayed by a burst.
  if (is_debounced(target.reason) && is_debounced(job.reason)) {
    target.due = job.due;
  } else {
    target.due = std::min(target.due, job.due);
  }
}

std::optional<std::string> JobQueue::push(ContextJob job) {
  std::lock_guard lock(mutex_);
  for (auto& queued : jobs_) {
    if (queued.job.kind == job.kind && queued.job.workspace_key == job.workspace_key) {
      merge_into(queued, std::move(job));
      return queued.job.job_id;
    }
  }
  // Merging was tried first, so a full queue still accepts requests for work it already holds. The
  // victim is the lowest kind in enum order, reconcile before prune before incremental, and the
  // earliest due within it.
  if (jobs_.size() >= kJobQueueBound) {
    auto victim = jobs_.end();
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (!is_evictable(it->job)) continue;
      if (victim == jobs_.end() || it->job.kind < victim->job.kind ||
          (it->job.kind == victim->job.kind && it->job.due < victim->job.due)) {
        victim = it;
      }
    }
    if (victim == jobs_.end()) return std::nullopt;
    jobs_.erase(victim);
  }
  std::string id = job.job_id;
  Queued queued{.job = std::move(job), .path_set = {}};
  queued.path_set.insert(queued.job.paths.begin(), queued.job.paths.end());
  jobs_.push_back(std::move(queued));
  return id;
}

std::vector<ContextJob> JobQueue::take_due(JobClock::time_point now) {
  std::lock_guard lock(mutex_);
  std::vector<ContextJob> due;
  std::vector<Queued> kept;
  for (auto& queued : jobs_) {
    // Jobs of a running workspace stay queued even when due. Nothing is claimed here, so two kinds
    // of one workspace can come out together and try_claim_run admits just the first.
    if (queued.job.due <= now && !running_.contains(queued.job.workspace_key)) {
      due.push_back(std::move(queued.job));
    } else {
      kept.push_back(std::move(queued));
    }
  }
  jobs_ = std::move(kept);
  std::stable_sort(due.begin(), due.end(), [](const ContextJob& a, const ContextJob& b) {
    if (a.kind != b.kind) return a.kind > b.kind;
    return a.due < b.due;
  });
  return due;
}

std::size_t JobQueue::purge_scope(std::string_view workspace_key) {
  std::lock_guard lock(mutex_);
  const auto before = jobs_.size();
  std::erase_if(jobs_, [&](const Queued& queued) { return queued.job.workspace_key == workspace_key; });
  // Found by string_view first and then erased by iterator, which avoids building a std::string
  // for the key.
  if (auto it = running_.find(workspace_key); it != running_.end()) running_.erase(it);
  if (auto it = attempts_.find(workspace_key); it != attempts_.end()) attempts_.erase(it);
  return before - jobs_.size();
}

std::size_t JobQueue::clear() {
  std::lock_guard lock(mutex_);
  const auto dropped = jobs_.size();
  jobs_.clear();
  running_.clear();
  attempts_.clear();
  return dropped;
}

bool JobQueue::try_claim_run(const std::string& workspace_key) {
  std::lock_guard lock(mutex_);
  return running_.insert(workspace_key).second;
}

void JobQueue::finish_run(const std::string& workspace_key) {
  std::lock_guard lock(mutex_);
  running_.erase(workspace_key);
  // Success forgets the failures, so the next one starts again at the shortest back-off.
  attempts_.erase(workspace_key);
}

void JobQueue::reschedule_failed(ContextJob job, JobClock::time_point now) {
  std::uint32_t previous = 0;
  {
    std::lock_guard lock(mutex_);
    running_.erase(job.workspace_key);
    auto& count = attempts_[job.workspace_key];
    previous = count;
    // The count stops at its maximum, since wrapping to zero would bring back the shortest delay.
    if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
  }
  const auto new_due = now + job_retry_delay(job.job_id, previous);
  std::lock_guard lock(mutex_);
  for (auto& queued : jobs_) {
    if (queued.job.kind == job.kind && queued.job.workspace_key == job.workspace_key) {
      queued.job.due = std::max(queued.job.due, new_due);
      return;
    }
  }
  // Unlike push, a retry evicts nothing: with the queue full, the failed job is dropped.
  if (jobs_.size() >= kJobQueueBound) return;
  job.due = new_due;
  Queued queued{.job = std::move(job), .path_set = {}};
  queued.path_set.insert(queued.job.paths.begin(), queued.job.paths.end());
  jobs_.push_back(std::move(queued));
}

// The copy is in queue order, not in the order take_due would return.
std::vector<ContextJob> JobQueue::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<ContextJob> copy;
  for (const auto& queued : jobs_) copy.push_back(queued.job);
  return copy;
}

}  // namespace qz::project_context
