#pragma once
// CleanupPreviewRegistry: binds a single-use preview token to the clean-up
// preview it was issued for, and keeps the low-disk recovery marks of each
// debug session: cancelled (for 600 s) and executing (while a lease lives).
// Nothing is persisted.
//
// One mutex guards the three tables and is held only for in-memory work.
// A holder that ends by an exception poisons it: every later call then fails
// with "Disk cleanup preview registry is unavailable" until the process
// restarts. Previews and cancel marks live 600 s from their instant on the
// injected monotonic clock (exactly 600 s old is still live); expired ones
// are pruned lazily by the calls below, never by a timer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "worktree/disk/cleanup_records.hpp"
#include "worktree/disk/reattach_target.hpp"

namespace qz::worktree {

using CleanupInstant = std::chrono::steady_clock::time_point;

// Where a previewed candidate's checkout was when the preview offered it.
struct PreviewedCheckout {
  std::string project_path;
  std::string worktree_path;
  std::string branch;
};

struct CleanupPreviewRecord {
  std::string debug_session_id;  // canonical id
  std::string project_path;
  std::string isolation;
  std::string destination_path;
  std::optional<std::string> support_session_id{};
  std::optional<ReattachTarget> reattach_target{};
  CleanupInstant created_at{};
  std::set<std::string> open_session_ids{};
  std::map<std::string, PreviewedCheckout> candidates{};  // by session id
  std::uint64_t required_bytes = 0;
};

class CleanupPreviewRegistry;

// Holds a debug session's executing mark; dropping it (on every way out of
// an execution) retires the mark. Move-only.
class CleanupExecutionLease {
 public:
  CleanupExecutionLease(CleanupExecutionLease&& other) noexcept;
  CleanupExecutionLease& operator=(CleanupExecutionLease&&) = delete;
  CleanupExecutionLease(const CleanupExecutionLease&) = delete;
  ~CleanupExecutionLease();

  [[nodiscard]] const std::string& debug_session_id() const { return debug_session_id_; }

 private:
  friend class CleanupPreviewRegistry;
  CleanupExecutionLease(CleanupPreviewRegistry* registry, std::string id)
      : registry_(registry), debug_session_id_(std::move(id)) {}
  CleanupPreviewRegistry* registry_;
  std::string debug_session_id_;
};

struct TakenCleanupPreview {
  CleanupPreviewRecord record;
  CleanupExecutionLease lease;
};

class CleanupPreviewRegistry {
 public:
  using Clock = std::function<CleanupInstant()>;
  static constexpr std::chrono::seconds kLifetime{600};
  static constexpr std::size_t kMaxPreviews = 128;

  explicit CleanupPreviewRegistry(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // The registry's clock, for the instant a preview record is built.
  [[nodiscard]] CleanupInstant now() const { return clock_(); }

  // The process-wide registry, created empty on first use.
  static CleanupPreviewRegistry& shared();

  // Stores the record under a new random token (replacing the session's
  // earlier previews, evicting the oldest past 128). Fails with
  // "cleanupCancelled: this low-disk recovery lease was cancelled" or
  // "cleanupInProgress: this low-disk recovery lease is already executing".
  Result<std::string, std::string> register_cleanup_preview(CleanupPreviewRecord record);

  // Removes the preview stored under the trimmed token (consumed even when
  // the take then refuses) and marks its session executing. Failures:
  // "previewToken must be a valid cleanup preview token" (not a UUID; the
  // tables are untouched), "The cleanup preview expired or was already used;
  // preview again", the cancelled and in-progress texts above.
  Result<TakenCleanupPreview, std::string> take_cleanup_preview(std::string_view token);

  // Fails with the cancelled text while the session has a cancel mark.
  Result<void, std::string> ensure_recovery_not_cancelled(std::string_view debug_session_id);

  // Revokes the session's previews and sets (or renews) its cancel mark;
  // while it executes nothing changes and `cancelled` is false.
  Result<DiskRecoveryCancelResult, std::string> cancel_recovery(const std::string& debug_session_id);

  // Removes the executing mark; on a poisoned lock it logs and leaves it.
  void retire_execution_lease(const std::string& debug_session_id);

  // Test seam: ends a critical section by an exception, as a failing holder would.
  void poison_for_test();

 private:
  struct Tables {
    std::map<std::string, CleanupPreviewRecord> previews;  // by token
    std::map<std::string, CleanupInstant> cancel_marks;
    std::set<std::string> executing;
  };

  Clock clock_;
  PoisonMutex<Tables> tables_;
};

}  // namespace qz::worktree
