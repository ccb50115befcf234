#pragma once
// The two decisions that come before and during the removal of a managed
// checkout. Both only read (but for an index refresh asked for), and both
// fail closed: anything that cannot be
// proven keeps the checkout. They take no lock; their callers hold the
// lifecycle lock or the repository mutex. Blocking (git, file system).

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::worktree {

// The checkout as it was when a removal chose it.
struct ExpectedCheckoutIdentity {
  std::filesystem::path path;
  std::optional<std::string> branch;
  std::optional<std::string> head;
};

// Present: the checkout's HEAD must be reached by the project (HEAD or
// upstream), and so must a given, non-blank branch.
struct BranchExpectation {
  std::optional<std::string> branch;
};

// Rules 1 to 6 of the classification (missing, unmanaged, proof and hazard,
// work tree, inspection, status); nothing when the checkout is clean. The
// sweep of a session's own checkout stops here. `log_inspection_failure`
// writes the "[worktree-preflight]" warning. `index_use` is the status's
// (registry/worktree_registry.hpp): the sweep of a stopped session's
// checkout lets it refresh the index, so the re-check after the move reads
// stat data instead of every file.
[[nodiscard]] std::optional<WorktreeSweepOutcome> classify_checkout_content(
    const std::filesystem::path& project, const std::filesystem::path& checkout, WorktreeCleanupMode mode,
    bool log_inspection_failure, StatusIndexUse index_use = StatusIndexUse::kReadOnly);

// Removed (eligible) or the reason to keep.
[[nodiscard]] WorktreeSweepOutcome classify_checkout_for_removal(const std::filesystem::path& project,
                                                                 const std::filesystem::path& checkout,
                                                                 const std::optional<std::string>& branch,
                                                                 WorktreeCleanupMode mode);

// The session workspace when the chosen checkout may be deleted now, else
// the verdict. A checkout that changed branch or moved its HEAD since it was
// chosen is kept as debris.
[[nodiscard]] std::variant<std::filesystem::path, WorktreeSweepOutcome> revalidate_checkout_for_removal(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const ExpectedCheckoutIdentity& expected, const std::optional<BranchExpectation>& branch_expectation,
    WorktreeCleanupMode mode);

}  // namespace qz::worktree
