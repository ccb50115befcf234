#pragma once
// Recovering a recorded git operation: a record whose recovery status is
// "available" is a recovery point, and applying its undo token reverts the
// operation. The record is claimed with a conditional update, so of two
// requests (even from two processes sharing the database) exactly one
// applies it, and the outcome is written back whatever it was.
//
// Blocking (database and git): run it on the blocking pool while holding
// the worktree lifecycle lock.

#include <cstdint>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "git/store/git_operations.hpp"

namespace qz::storage {
class Database;
}

namespace qz::worktree {

// Reverts, in a checkout, the guarded write that produced the token.
using ApplyUndoToken = std::function<Result<git::GitOpResult, git::GitOpError>(const std::string& checkout,
                                                                               const git::UndoToken& token)>;

struct RecoveryPoint {
  git::GitOperationRecord record;
  git::UndoToken token;
};

// The record `record_id` of the repository `project_path` (both already
// trimmed) when it can still be recovered; the refusals leave it unchanged.
Result<RecoveryPoint, git::GitOpError> load_recovery_point(storage::Database& database, const std::string& project_path,
                                                           const std::string& record_id);

// Loads the recovery point, claims it, applies its token in the record's
// project folder and writes the outcome ("recovered" at `now_ms()`,
// "rejected" for a stale or unsafe undo, "failed" otherwise).
Result<git::GitOpResult, git::GitOpError> recover_git_operation(storage::Database& database,
                                                                const std::string& project_path,
                                                                const std::string& record_id,
                                                                const ApplyUndoToken& apply_undo_token,
                                                                const std::function<std::int64_t()>& now_ms);

}  // namespace qz::worktree
