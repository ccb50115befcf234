#pragma once
// The one step every supervised-integration-aware git write takes after its
// lock and before its first git command: with a capability, the run it
// names must still exist at that revision and identity, its ownership of an
// existing worktree re-proved (the repository guard is not asked: the run's
// own receipt authorizes the write, and the command then checks its
// boundary on it); without one, no active run may own the repository. Runs no git command and changes nothing. Blocking
// (database): the command runs it on the blocking pool, under its lock.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "merge_integration/integration_capability.hpp"

namespace qz::storage {
class Database;
}

namespace qz::commands {

// Nothing (go on without a run), the live run, or branchMismatch "The
// supervised integration receipt no longer authorizes {operation}. Nothing
// was changed." with the refusal's reason as raw.
Result<std::optional<merge_integration::MergeIntegrationReceipt>, git::GitOpError> admit_integration_capability(
    storage::Database& database, const std::optional<merge_integration::MergeIntegrationMutationCapability>& capability,
    const std::string& repository_path, std::string_view operation);

// The refusal above, for a boundary that does not hold.
[[nodiscard]] git::GitOpError integration_refusal(std::string_view operation, std::string reason);

}  // namespace qz::commands
