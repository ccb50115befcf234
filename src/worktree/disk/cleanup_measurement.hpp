#pragma once
// The proofs the disk clean-up makes right before it measures or removes a
// closed session's worktree: that no process owned for the session can
// still run, and that the checkout is still the managed linked worktree on
// the branch the preview listed, with nothing in it that would be lost.
// Blocking (process-ownership records, git, file system): run them on the
// blocking pool. They change nothing.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/disk/cleanup_records.hpp"

namespace qz::worktree {

// The session's process-ownership receipts prove every owned process gone;
// any refusal (whatever its reason) is a no.
[[nodiscard]] bool session_processes_proven_absent(const std::string& session_id);

// Nothing when the checkout passes; else the first failure: the worker
// inspection's own message, "The checkout is not a Quillarbor-managed linked
// worktree", "The recorded path is not the registered worktree root", "The
// checkout branch changed after the cleanup preview", "The recorded branch
// no longer resolves", "The branch now has commits that are not
// integrated", then the removal classification's "The checkout now has
// uncommitted work", "The checkout can no longer be verified safely", "The
// checkout now has commits that are not integrated", "The checkout is
// missing or outside managed storage".
Result<void, std::string> verify_cleanup_checkout(const CleanupCandidate& candidate);

// Each candidate in order: kept with its size when its processes are proven
// gone, its checkout verifies and its tree can be walked; dropped silently
// otherwise.
[[nodiscard]] std::vector<CleanupCandidate> measure_cleanup_candidates(std::vector<CleanupCandidate> screened);

}  // namespace qz::worktree
