#pragma once
// MergeHandoverRun: one row of merge_handover_runs, the durable ledger of a
// merge handover (the source branch merged into its base, then a target
// session created, verified, seeded and finalized, then the source closed and
// its branch deleted). Its JSON form has the 23 keys in column order, every
// optional field written as null when absent, never left out.
//
// NewMergeHandoverRun: the 16 values a reservation stores, texts exactly as
// received (nothing trimmed).

#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::git {

struct MergeHandoverRun {
  std::string run_id;
  std::string source_session_id;
  std::string target_session_id;
  std::string project_path;
  std::string project_path_key;
  std::string source_worktree_path;
  std::string source_worktree_key;
  std::string source_branch;
  std::string base_branch;
  std::string source_agent_id;
  std::optional<std::string> source_model;
  std::optional<std::string> source_effort;
  std::string expected_base_head;
  std::string artifact_commit_sha;
  std::string artifact_relative_path;
  std::optional<std::string> merge_sha;
  std::optional<std::string> next_goal;
  std::string stage;
  std::string status;
  // The interface's text as stored, not parsed.
  std::optional<std::string> seed_restore_snapshot;
  std::optional<std::string> last_error;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const MergeHandoverRun&, const MergeHandoverRun&) = default;
};

struct NewMergeHandoverRun {
  std::string run_id;
  std::string source_session_id;
  std::string target_session_id;
  std::string project_path;
  std::string project_path_key;
  std::string source_worktree_path;
  std::string source_worktree_key;
  std::string source_branch;
  std::string base_branch;
  std::string source_agent_id;
  std::optional<std::string> source_model;
  std::optional<std::string> source_effort;
  std::string expected_base_head;
  std::string artifact_commit_sha;
  std::string artifact_relative_path;
  std::optional<std::string> next_goal;
};

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::MergeHandoverRun> {
  using R = git::MergeHandoverRun;
  static constexpr std::string_view name = "MergeHandoverRun";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("sourceSessionId", &R::source_session_id),
      field("targetSessionId", &R::target_session_id), field("projectPath", &R::project_path),
      field("projectPathKey", &R::project_path_key), field("sourceWorktreePath", &R::source_worktree_path),
      field("sourceWorktreeKey", &R::source_worktree_key), field("sourceBranch", &R::source_branch),
      field("baseBranch", &R::base_branch), field("sourceAgentId", &R::source_agent_id),
      field("sourceModel", &R::source_model), field("sourceEffort", &R::source_effort),
      field("expectedBaseHead", &R::expected_base_head), field("artifactCommitSha", &R::artifact_commit_sha),
      field("artifactRelativePath", &R::artifact_relative_path), field("mergeSha", &R::merge_sha),
      field("nextGoal", &R::next_goal), field("stage", &R::stage), field("status", &R::status),
      field("seedRestoreSnapshot", &R::seed_restore_snapshot), field("lastError", &R::last_error),
      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};
