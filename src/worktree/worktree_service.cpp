/*
 * Passes both calls to the free history functions of the same names, adding the held database. The
 * `worktree::` qualifier reaches those functions; a bare name would find the member itself.
 */
#include "worktree/worktree_service.hpp"

#include <utility>

#include "core/time/clock.hpp"

namespace qz::worktree {

// Only a reference is kept, so the database must outlive the service.
WorktreeService::WorktreeService(storage::Database& database) : database_(database) {}

Result<git::GitOperationRecord, std::string> WorktreeService::record_git_operation(
    RecordGitOperationInput input) {
  return worktree::record_git_operation(database_, std::move(input), time::unix_millis());
}

Result<std::vector<git::GitOperationRecord>, std::string> WorktreeService::list_git_operations(
    const std::string& project_path, std::optional<std::uint64_t> limit) {
  return worktree::list_git_operations(database_, project_path, limit);
}

}  // namespace qz::worktree
