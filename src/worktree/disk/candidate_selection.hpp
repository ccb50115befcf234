#pragma once
// Which closed sessions' worktrees a clean-up preview may offer, judged on a
// snapshot of the application's state taken just before, and the order in
// which they are offered. Every rule errs on the side of keeping: a skipped
// row leaves no trace. Blocking (file system, main database).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/disk/cleanup_checks.hpp"
#include "worktree/disk/cleanup_records.hpp"
#include "worktree/disk/reattach_target.hpp"

namespace qz::worktree {

struct CleanupProtectedState {
  std::vector<storage::PersistedSession> rows;  // newest first
  std::set<std::string> open_session_ids;       // the interface's, trimmed, blanks dropped
  std::set<std::string> open_row_ids;           // was_open = 1
  std::set<std::string> lifecycle_ids;
  std::vector<LiveSessionView> live_sessions;
  std::set<std::string> agent_handle_ids;
  std::set<std::string> recovering_ids;
  std::optional<ReattachTarget> reattach_target{};
  std::filesystem::path destination_path;
};

// The ownership checks that read the main database (the orchestration
// tables' find_managed_session_binding and the supervised-integration
// guards, which live above this library).
struct SessionBindingChecks {
  // true when bound to an orchestration run; a failure stops the selection.
  std::function<Result<bool, std::string>(const std::string& session_id)> managed_binding;
  // Refusals (and inspection failures) skip the candidate.
  std::function<Result<void, std::string>(const std::string& session_id)> session_mutation;
  std::function<Result<void, std::string>(const std::string& project_path)> repository_mutation;
};

// The accepted candidates in row order, without sizes: closed worktree
// sessions not reattached, open, live, recovering, referenced or in use by
// another session, bound to a run, guarded by an integration, on another
// filesystem than the destination, or a second row of an accepted
// checkout. Fails only with the managed-binding look-up's text.
Result<std::vector<CleanupCandidate>, std::string> select_cleanup_candidates(const CleanupProtectedState& state,
                                                                             const SessionBindingChecks& checks);

// Largest first, equal sizes by session id bytes (stable); the saturating
// total of their sizes.
struct OrderedCandidates {
  std::vector<CleanupCandidate> candidates;
  std::uint64_t reclaimable_bytes = 0;
};
[[nodiscard]] OrderedCandidates order_cleanup_candidates(std::vector<CleanupCandidate> measured);

}  // namespace qz::worktree
