/*
 * Decides whether a supervised run may send a repair prompt into a session. One function loads the
 * run and binds the ownership check to the database; the other judges a run handed to it, so both
 * callers get the same verdict. The revision test comes first and spares a database read for a
 * capability that cannot be valid.
 */
#include "session_flows/prompt/integration_capability.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::session_flows {

Result<void, std::string> check_repair_send_capability(storage::Database& database,
                                                       const MergeIntegrationMutationCapability& capability,
                                                       const std::string& target_session_id) {
  if (capability.expected_revision < 1)
    return fail(std::string("The supervised integration revision must be at least 1."));
  // Borrows the database by reference, so it must not be kept beyond this call.
  const merge_integration::SupervisedWorktreeOwnershipCheck ownership_check =
      [&database](const MergeIntegrationMutationCapability& c) {
        return merge_integration::verify_supervised_worktree_ownership(database, c);
      };
  return judge_repair_send_capability(storage::load_merge_integration_run(database, capability.run_id), capability,
                                      target_session_id, ownership_check);
}

Result<void, std::string> judge_repair_send_capability(
    const Result<std::optional<storage::MergeIntegrationLedgerRow>>& stored,
    const MergeIntegrationMutationCapability& capability, const std::string& target_session_id,
    const merge_integration::SupervisedWorktreeOwnershipCheck& ownership_check) {
  // The one capability check of every guarded write, then the boundary.
  QZ_TRY(const auto receipt, merge_integration::judge_integration_capability(stored, capability));
  QZ_TRY_VOID(merge_integration::confirm_supervised_worktree_ownership(capability, ownership_check));
  // Owning the run is not enough: a run in "resolving" still fails when the target is another
  // session. The phase comes from the receipt judged above, not from a fresh read.
  if (capability.session_id != target_session_id || (receipt.phase != "resolving" && receipt.phase != "verifying")) {
    return fail(std::string("The supervised integration receipt is not at an authorized repair-send boundary."));
  }
  return {};
}

}  // namespace qz::session_flows
