#pragma once
// The removal step of a disk clean-up: the accepted checkouts go one by one,
// each proven again first, until the destination's filesystem has the
// required room. Blocking (git, file system, volume measurement): runs as
// one task on the blocking pool and owns the worktree lifecycle lock it is
// given, which it releases when it ends, however it ends.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/disk/cleanup_records.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::worktree {

struct CleanupRemovalOutcome {
  std::vector<std::string> removed_session_ids;  // in removal order
  std::vector<CleanupSkippedEntry> skipped;      // in checkout order
  std::set<std::string> changed_project_paths;   // projects that lost a worktree
  std::uint64_t last_available_bytes = 0;        // the last free bytes measured
};

using FreeBytesProbe = std::function<Result<std::uint64_t, std::string>(const std::filesystem::path&)>;

// Measures the destination first (keeping `available_before` when that
// fails); then for each checkout the first outcome applies:
//   enoughSpaceAvailable   free bytes already reach `required_bytes`
//   processNotProvenAbsent a process owned for the session may still run
//   revalidationFailed     verify_cleanup_checkout's text
//   uncommittedWork, unverifiableCheckout, unmergedCommits,
//   missingOrUnmanaged     what the user-confirmed removal kept it for
// and a removed checkout is measured after (a failed measurement keeps the
// last value). A last measurement closes the run. Never fails.
[[nodiscard]] CleanupRemovalOutcome remove_cleanup_candidates(WorktreeLifecycleGuard lock,
                                                              const std::filesystem::path& destination,
                                                              const std::vector<CleanupCandidate>& accepted,
                                                              std::uint64_t available_before,
                                                              std::uint64_t required_bytes,
                                                              const FreeBytesProbe& free_bytes);
[[nodiscard]] CleanupRemovalOutcome remove_cleanup_candidates(WorktreeLifecycleGuard lock,
                                                              const std::filesystem::path& destination,
                                                              const std::vector<CleanupCandidate>& accepted,
                                                              std::uint64_t available_before,
                                                              std::uint64_t required_bytes);

}  // namespace qz::worktree
