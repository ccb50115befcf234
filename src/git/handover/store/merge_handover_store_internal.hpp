#pragma once
// Shared by the ledger's source files: the run column list and the read-back
// after a write.

#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "git/handover/store/merge_handover_run.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Database;
class Row;
}

namespace qz::git {

namespace merge_handover_store_detail {

// Every read of whole runs selects these 23 columns in this order.
inline constexpr std::string_view kRunColumns =
    "run_id, source_session_id, target_session_id, project_path, project_path_key, source_worktree_path, "
    "source_worktree_key, source_branch, base_branch, source_agent_id, source_model, source_effort, "
    "expected_base_head, artifact_commit_sha, artifact_relative_path, merge_sha, next_goal, stage, status, "
    "seed_restore_snapshot, last_error, created_at, updated_at";

inline constexpr std::string_view kRunIdLimitName = "run_id";
inline constexpr std::size_t kRunIdLimit = 128;

Result<MergeHandoverRun, storage::SqlError> read_merge_handover_run_row(const storage::Row& row);

// The run as stored after a committed write; `missing_sentence` when it is
// gone (the write stays: only the answer is missing).
Result<MergeHandoverRun> reload_written_merge_handover_run(storage::Database& database, std::string_view run_id,
                                                           std::string_view missing_sentence);

}  // namespace merge_handover_store_detail
}  // namespace qz::git
