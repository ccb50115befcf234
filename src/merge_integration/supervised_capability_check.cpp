/*
 * Judges a capability in two stages: the stored run is loaded and judged against it, then, if the
 * worktree is on disk, ownership is read a second time and the revision compared. The overload
 * without a check argument supplies the database-backed one and forwards, so both take the same
 * path. The receipt returned comes from the first read; the second read only confirms it.
 */
#include "merge_integration/supervised_capability_check.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "merge_integration/store/merge_integration_ownership.hpp"
#include "storage/database.hpp"

namespace qz::merge_integration {

Result<storage::MergeIntegrationLedgerRow, std::string> verify_supervised_worktree_ownership(
    storage::Database& database, const MergeIntegrationMutationCapability& capability) {
  auto run = merge_integration::recheck_merge_integration_ownership(database, capability.run_id, capability.session_id,
                                                          capability.project_path, capability.worktree_path,
                                                          capability.source_branch);
  if (!run.has_value()) return fail(run.error().display());
  return std::move(run).value();
}

Result<MergeIntegrationReceipt, std::string> validate_integration_capability(
    storage::Database& database, const MergeIntegrationMutationCapability& capability) {
  // Capturing the database by reference is enough, because the check is called before this
  // function returns and is not kept.
  SupervisedWorktreeOwnershipCheck check = [&database](const MergeIntegrationMutationCapability& c) {
    return verify_supervised_worktree_ownership(database, c);
  };
  return validate_integration_capability(database, capability, check);
}

Result<MergeIntegrationReceipt, std::string> validate_integration_capability(
    storage::Database& database, const MergeIntegrationMutationCapability& capability,
    const SupervisedWorktreeOwnershipCheck& ownership_check) {
  // Tested before the load, so a revision of 0 or less is refused without touching the database.
  if (capability.expected_revision < 1)
    return fail(std::string("The supervised integration revision must be at least 1."));
  QZ_TRY(auto receipt, judge_integration_capability(
                           storage::load_merge_integration_run(database, capability.run_id), capability));
  QZ_TRY_VOID(confirm_supervised_worktree_ownership(capability, ownership_check));
  return receipt;
}

Result<void, std::string> confirm_supervised_worktree_ownership(const MergeIntegrationMutationCapability& capability,
                                                                const SupervisedWorktreeOwnershipCheck& ownership_check) {
  std::error_code error;
  // The error_code form does not throw. A path that is simply absent gives false with no error,
  // while a path that can't be inspected sets the error and is refused rather than taken as
  // absent.
  const bool exists = std::filesystem::exists(capability.worktree_path, error);
  if (error) {
    return fail(fmt::format("Couldn't inspect supervised worktree identity: {}",
                            IoError::from_errno(error.value()).display()));
  }
  // With no worktree there is nothing to own, so this counts as success and ownership_check is not
  // called.
  if (!exists) return {};

  auto reread = ownership_check(capability);
  if (!reread.has_value())
    return fail(fmt::format("Supervised integration ownership check failed: {}", reread.error()));
  // Catches a run that moved on between the two reads: a capability expecting revision 4 fails
  // here when the re-read run is at 5, even though the ownership check itself passed.
  if (reread->revision != capability.expected_revision) {
    return fail(std::string("The supervised integration revision changed during ownership validation."));
  }
  return {};
}

}  // namespace qz::merge_integration
