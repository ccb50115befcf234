#pragma once
// The record of one supervised merge integration run, as the interface
// proposes it and the ledger stores it in `payload_json`, with the ledger's
// views of it: a decoded row (run plus revision), one active row as the
// guards and the start-up reconciliation list it, and the facts the backend
// proves before it writes a revision.
//
// One codec: an object or a positional array in field order; unknown keys
// skipped; a missing required key refused by name; text refuses a key given
// twice, a parsed IPC argument keeps the last. Written compactly, in field
// order, absent optional values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::storage {

struct MergeIntegrationRun {
  std::string id;
  std::string session_id;
  std::string project_path;
  std::string worktree_path;
  std::string source_branch;
  std::string base_branch;
  std::string intent;
  std::string phase;
  std::string status;
  std::string resume_phase;
  std::string message;
  std::optional<std::string> error;
  std::uint32_t repair_attempts = 0;
  std::uint32_t max_repair_attempts = 0;
  std::optional<std::string> session_base_tree_sha;
  std::uint32_t integration_rounds = 0;
  std::optional<std::string> expected_source_head;
  std::optional<std::string> expected_base_head;
  std::optional<std::string> checkpoint_index_tree_sha;
  std::optional<std::string> checkpoint_worktree_tree_sha;
  bool checkpoint_has_changes = false;
  std::optional<std::string> resolution_tree_sha;
  bool source_repair_in_progress = false;
  std::vector<std::string> conflicted_files;
  std::vector<std::string> marker_files;
  std::optional<std::string> integrated_source_tip;
  std::optional<std::string> merge_sha;
  bool integration_verified = false;
  bool integration_dispatch_started = false;
  std::optional<std::string> integration_dispatch_error_kind;
  bool requires_guarded_dispatch = false;
  bool session_closed = false;
  bool branch_deleted = false;
  bool abort_requested = false;
  std::optional<std::string> cleanup_disposition;
  bool force_released = false;
  std::uint32_t cleanup_attempts = 0;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const MergeIntegrationRun&, const MergeIntegrationRun&) = default;
};

// A decoded ledger row. Written as {"run":…,"revision":…}.
struct StoredMergeIntegrationRun {
  MergeIntegrationRun run;
  std::int64_t revision = 0;
  friend bool operator==(const StoredMergeIntegrationRun&, const StoredMergeIntegrationRun&) = default;
};

// One active row: the column copies are there whether or not the payload
// decodes; exactly one of `decoded` and `decode_failure` is set. The two
// keys are the resolved directories as reserved (a decoded row's still
// resolve to them, or no longer resolve at all).
struct ActiveMergeIntegrationEntry {
  std::string run_id;
  std::string current_session_id;
  std::string project_path;
  std::string source_worktree_path;
  std::string project_path_key;
  std::string source_worktree_key;
  std::optional<MergeIntegrationRun> decoded;
  std::optional<std::string> decode_failure;  // the display text, "Database error: Invalid merge integration run: ..."
  std::int64_t revision = 0;
};

// The live state of the run's exact source branch ref.
enum class SourceRefState : std::uint8_t { kUnknown, kAbsent, kPresent };

// What the backend proved just before a write; only backend code builds it.
// The default value is the empty proof record.
struct MergeIntegrationTransitionProofs {
  bool recovery_verified = false;
  bool git_integration_proven = false;
  bool source_cleanup_proven = false;
  bool dispatch_reconciled = false;
  bool retained_source_proven = false;
  SourceRefState source_ref_state = SourceRefState::kUnknown;
  friend bool operator==(const MergeIntegrationTransitionProofs&, const MergeIntegrationTransitionProofs&) = default;
};

}  // namespace qz::storage

namespace qz::json {

template <>
struct RecordTraits<storage::MergeIntegrationRun> {
  using R = storage::MergeIntegrationRun;
  static constexpr std::string_view name = "MergeIntegrationRun";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("sessionId", &R::session_id), field("projectPath", &R::project_path),
      field("worktreePath", &R::worktree_path), field("sourceBranch", &R::source_branch),
      field("baseBranch", &R::base_branch), field("intent", &R::intent), field("phase", &R::phase),
      field("status", &R::status), field("resumePhase", &R::resume_phase), field("message", &R::message),
      field("error", &R::error), field("repairAttempts", &R::repair_attempts),
      field("maxRepairAttempts", &R::max_repair_attempts), field("sessionBaseTreeSha", &R::session_base_tree_sha),
      field("integrationRounds", &R::integration_rounds), field("expectedSourceHead", &R::expected_source_head),
      field("expectedBaseHead", &R::expected_base_head),
      field("checkpointIndexTreeSha", &R::checkpoint_index_tree_sha),
      field("checkpointWorktreeTreeSha", &R::checkpoint_worktree_tree_sha),
      field("checkpointHasChanges", &R::checkpoint_has_changes), field("resolutionTreeSha", &R::resolution_tree_sha),
      field("sourceRepairInProgress", &R::source_repair_in_progress),
      field("conflictedFiles", &R::conflicted_files), field("markerFiles", &R::marker_files),
      field("integratedSourceTip", &R::integrated_source_tip), field("mergeSha", &R::merge_sha),
      field("integrationVerified", &R::integration_verified),
      field("integrationDispatchStarted", &R::integration_dispatch_started),
      field("integrationDispatchErrorKind", &R::integration_dispatch_error_kind),
      field("requiresGuardedDispatch", &R::requires_guarded_dispatch), field("sessionClosed", &R::session_closed),
      field("branchDeleted", &R::branch_deleted), field("abortRequested", &R::abort_requested),
      field("cleanupDisposition", &R::cleanup_disposition), field("forceReleased", &R::force_released),
      field("cleanupAttempts", &R::cleanup_attempts), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at));
};

template <>
struct RecordTraits<storage::StoredMergeIntegrationRun> {
  using R = storage::StoredMergeIntegrationRun;
  static constexpr std::string_view name = "StoredMergeIntegrationRun";
  static constexpr auto fields = std::make_tuple(field("run", &R::run), field("revision", &R::revision));
};

}  // namespace qz::json
