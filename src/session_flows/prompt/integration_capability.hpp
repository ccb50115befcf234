#pragma once
// The check a supervised merge-integration run's capability passes before a
// repair prompt is sent into its own session.

#include <string>

#include "core/result.hpp"
#include "merge_integration/integration_capability.hpp"
#include "merge_integration/supervised_capability_check.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::storage {
class Database;
}

namespace qz::session_flows {

using merge_integration::MergeIntegrationMutationCapability;

// Proves that the capability still owns its run and that the run stands at a
// repair-send boundary for `target_session_id`: the capability check of the
// guarded writes (merge_integration/supervised_capability_check.hpp: the
// stored run, then, when the worktree exists, the ownership re-check of the
// run and of the session's durable identity), then the run's phase.
// Blocking (database, path resolution). Failures, in order: "The supervised
// integration revision must be at least 1."; "Couldn't load supervised
// integration ownership: {error}"; "The supervised integration receipt {run}
// no longer exists."; "The supervised integration capability is stale or does
// not own the supplied Git/session identity (expected revision {n}, live
// revision {m})."; "Couldn't inspect supervised worktree identity: {error}";
// "Supervised integration ownership check failed: {error}"; "The supervised
// integration revision changed during ownership validation."; "The
// supervised integration receipt is not at an authorized repair-send
// boundary." (another session, or a run that is neither resolving nor
// verifying).
Result<void, std::string> check_repair_send_capability(storage::Database& database,
                                                       const MergeIntegrationMutationCapability& capability,
                                                       const std::string& target_session_id);

// The same proof on the run the caller loaded itself (load_merge_integration_run
// or read_merge_integration_run of capability.run_id), with the same failures;
// `ownership_check` is the re-check (verify_supervised_worktree_ownership),
// run only when the capability's worktree exists. Call it with no database
// lock held.
Result<void, std::string> judge_repair_send_capability(
    const Result<std::optional<storage::MergeIntegrationLedgerRow>>& stored,
    const MergeIntegrationMutationCapability& capability, const std::string& target_session_id,
    const merge_integration::SupervisedWorktreeOwnershipCheck& ownership_check);

}  // namespace qz::session_flows
