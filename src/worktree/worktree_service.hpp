#pragma once
// WorktreeService: what the git-activity commands call, one service
// registered among the managed state objects and built on the open main
// database: storing the record of a git operation and listing a repository's
// records. The reclaim takes the live sessions and agents from the tables
// the session core hands out; the checkpoint reset and the going back to a
// checkpoint take the database and the lifecycle gate from the workspace
// write gate (lock/workspace_write_gate.hpp).
//
// The worktree folder: `operations/` the git operation history and its
// recovery; `storage/` roots, layout and leftover locations; `registry/`
// registered worktrees and checkout probes; `create/` creation, reattach and
// rollback of a session worktree; `share/` dependency and environment-file
// sharing; `proof/` the clean-up proof and hazard marker; `receipts/` the
// proof that no owned process still writes in a workspace; `removal/` the
// removal verdicts, the staged removal and its entry points; `quarantine/`
// managed roots and the trash of debris; `gc/` the background garbage
// collection; `reclaim/` the reclaim view and batch removal; `checkpoint/`
// the checkpoint reset and the going back to a checkpoint; `lock/` the
// asynchronous worktree lifecycle lock and its lock file; `disk/` the
// disk-space admission and the clean-up helpers.
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. Each call is one statement
// under the database's own lock.
//
// Both calls are synchronous, as their commands are: the statement runs on
// the calling thread, no job goes to the blocking pool (so none can fail to
// complete), and a failure answers the history's own text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/store/git_operations.hpp"
#include "worktree/operations/git_operation_history.hpp"

namespace qz::storage {
class Database;
}

namespace qz::worktree {

class WorktreeService {
 public:
  explicit WorktreeService(storage::Database& database);
  WorktreeService(const WorktreeService&) = delete;
  WorktreeService& operator=(const WorktreeService&) = delete;

  // The main database the service was built on (the reclaim view's session rows).
  [[nodiscard]] storage::Database& database() const { return database_; }

  // The record as git_operation_history checks and stores it, created at the
  // time of the call.
  Result<git::GitOperationRecord, std::string> record_git_operation(RecordGitOperationInput input);

  // The repository's records, newest first, as git_operation_history lists them.
  Result<std::vector<git::GitOperationRecord>, std::string> list_git_operations(
      const std::string& project_path, std::optional<std::uint64_t> limit);

 private:
  storage::Database& database_;
};

}  // namespace qz::worktree
