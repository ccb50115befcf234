#pragma once
// Deleting a managed session checkout without deleting anything not just
// proven safe: git moves it into ".cleanup-staging" of its managed root, its
// identity and contents are proven again there, and only then is the moved
// tree deleted (bound to the identity just proven) and git's administration
// pruned. A check that fails after the move puts the checkout back. Never
// an error: problems are logged under "[worktree-sweep]" and end as a kept
// checkout. Takes no lock; callers hold the lifecycle lock or the
// repository mutex. Blocking (git, file system).

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "worktree/removal/directory_identity.hpp"
#include "worktree/removal/removal_verdicts.hpp"

namespace qz::worktree {

inline constexpr const char* kCleanupStagingFolderName = ".cleanup-staging";

[[nodiscard]] WorktreeSweepOutcome quarantine_and_remove_checkout(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const std::optional<BranchExpectation>& branch_expectation, WorktreeCleanupMode mode);

// Moves a staged checkout back with git, checking its identity before and
// after; "Quarantined checkout identity changed at {target}", "Original
// checkout path was recreated before rollback: {checkout}", "Git could not
// restore the quarantined checkout: {error}", ...
Result<void, std::string> restore_quarantined_checkout(const std::filesystem::path& project,
                                                       const std::filesystem::path& target,
                                                       const std::filesystem::path& checkout,
                                                       const CleanupRootIdentity& expected);

}  // namespace qz::worktree
