#pragma once
// The check a caller passes before it mutates anything in the name of a
// supervised merge integration (a prompt to a session under integration, a
// guarded handover or merge write, the durable clean-up of a preserved
// workspace): the capability must still belong to the live run, and when its
// worktree exists the session's stored worktree identity must still be the
// run's. Reads only. Blocking (database, file system).

#include <functional>
#include <string>

#include "core/result.hpp"
#include "merge_integration/integration_capability.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::merge_integration {

// The supervised worktree ownership check: the run is read again and must
// still be active and own the capability's session, project, worktree and
// branch, as must the session's stored row (the texts of
// recheck_merge_integration_ownership, displayed). Result: the re-read run.
using SupervisedWorktreeOwnershipCheck = std::function<Result<storage::MergeIntegrationLedgerRow, std::string>(
    const MergeIntegrationMutationCapability& capability)>;

Result<storage::MergeIntegrationLedgerRow, std::string> verify_supervised_worktree_ownership(
    storage::Database& database, const MergeIntegrationMutationCapability& capability);

// The whole check (its first part is judge_integration_capability on the
// stored run). The run's receipt as first read, or (first failure wins) the
// run checks' texts ("The supervised integration revision must be at least 1.", ...),
// "Couldn't inspect supervised worktree identity: {error}", "Supervised
// integration ownership check failed: {error}", "The supervised integration
// revision changed during ownership validation."
Result<MergeIntegrationReceipt, std::string> validate_integration_capability(
    storage::Database& database, const MergeIntegrationMutationCapability& capability);
// The same with another ownership check.
Result<MergeIntegrationReceipt, std::string> validate_integration_capability(
    storage::Database& database, const MergeIntegrationMutationCapability& capability,
    const SupervisedWorktreeOwnershipCheck& ownership_check);

// The second part of the whole check, for a caller that judged the stored
// run itself: when the capability's worktree exists, `ownership_check` must
// find the run still owning it at the capability's revision. Failures:
// "Couldn't inspect supervised worktree identity: {error}", "Supervised
// integration ownership check failed: {error}", "The supervised integration
// revision changed during ownership validation."
Result<void, std::string> confirm_supervised_worktree_ownership(const MergeIntegrationMutationCapability& capability,
                                                                const SupervisedWorktreeOwnershipCheck& ownership_check);

}  // namespace qz::merge_integration
