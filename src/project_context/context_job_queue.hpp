#pragma once
// The one bounded queue of the engine's background work, for every scope of
// the process. Requests for the same workspace and kind coalesce (the higher
// ranked reason wins, paths merge, bursts of file changes are debounced), the
// queue bounds itself by evicting low-value work, and a failed job comes back
// with exponential back-off. Every operation takes the queue's own mutex for
// its whole body and does no I/O under it; instants are given by the caller.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qz::project_context {

using JobClock = std::chrono::steady_clock;

enum class JobKind : std::uint8_t { kReconcile, kPrune, kIncremental, kBootstrap, kRebuild };

enum class TriggerReason : std::uint8_t {
  kProjectOpen,
  kSessionStart,
  kFileChange,
  kGitHead,
  kWorktree,
  kCommit,
  kPostTurn,
  kUserUpdate,
  kUserRebuild,
  kIdleReconcile,
  kMaintenance,
};

[[nodiscard]] std::string_view job_kind_word(JobKind kind);
[[nodiscard]] JobKind job_kind_of(TriggerReason reason);
[[nodiscard]] bool is_debounced(TriggerReason reason);

inline constexpr std::chrono::milliseconds kJobDebounce{750};
inline constexpr std::size_t kJobQueueBound = 256;
inline constexpr std::size_t kJobPathCap = 4096;

struct ContextJob {
  std::string job_id;  // "job-" + 32 lower-case hex
  std::string workspace_key;
  std::vector<std::string> paths;  // empty: the whole workspace
  JobClock::time_point due;
  JobKind kind = JobKind::kIncremental;
  TriggerReason reason = TriggerReason::kUserUpdate;
};

// A fresh id, the reason's kind, due now (now + 750 ms for a debounced reason).
[[nodiscard]] ContextJob new_context_job(TriggerReason reason, std::string workspace_key,
                                         std::vector<std::string> paths, JobClock::time_point now);

// The back-off of a failed job: min(2 s * 2^min(previous, 20), 240 s) plus an
// FNV-1a jitter of the job id below a quarter of that.
[[nodiscard]] std::chrono::milliseconds job_retry_delay(std::string_view job_id, std::uint32_t previous_attempts);

class JobQueue {
 public:
  // The id under which the request is queued (its own, or the id of the job
  // it merged into); none when the queue is full and nothing may be evicted.
  std::optional<std::string> push(ContextJob job);
  // Removes the due jobs of workspaces not running: rebuild first, then
  // bootstrap, incremental, prune, reconcile; earlier due first within a kind.
  std::vector<ContextJob> take_due(JobClock::time_point now);
  std::size_t purge_scope(std::string_view workspace_key);
  std::size_t clear();
  bool try_claim_run(const std::string& workspace_key);
  void finish_run(const std::string& workspace_key);
  void reschedule_failed(ContextJob job, JobClock::time_point now);

  [[nodiscard]] std::vector<ContextJob> snapshot() const;

 private:
  struct Queued {
    ContextJob job;
    // Beside the path list, so that a merge of a large change set stays linear.
    std::unordered_set<std::string> path_set;
  };
  void merge_into(Queued& queued, ContextJob job);

  mutable std::mutex mutex_;
  std::vector<Queued> jobs_;
  std::set<std::string, std::less<>> running_;
  std::map<std::string, std::uint32_t, std::less<>> attempts_;
};

}  // namespace qz::project_context
