#pragma once
// The capability by which a supervised merge-integration run authorizes a
// guarded write in its name, and its check against the run's ledger row:
// the run must still exist, be neither completed nor cancelled, and have
// exactly the revision and the session, project, worktree and branch the
// capability names. The run is returned as the receipt the write reads.
// The check reads nothing itself: the caller reads the row.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::merge_integration {

struct MergeIntegrationMutationCapability {
  std::string run_id;
  std::int64_t expected_revision = 0;
  std::string session_id;
  std::string project_path;
  std::string worktree_path;
  std::string source_branch;
  friend bool operator==(const MergeIntegrationMutationCapability&,
                         const MergeIntegrationMutationCapability&) = default;
};

// What a write reads of the authorizing run (payload fields absent from the
// stored record read as empty or false; the optional ones stay absent, and
// a boundary that needs one of them does not hold without it).
struct MergeIntegrationReceipt {
  std::string run_id;
  std::int64_t revision = 0;
  std::string base_branch;
  std::string phase = {};
  bool integration_verified = false;
  bool session_closed = false;
  std::optional<std::string> integrated_source_tip = std::nullopt;
  std::optional<bool> integration_dispatch_started = std::nullopt;
  std::optional<bool> source_repair_in_progress = std::nullopt;
  std::optional<bool> checkpoint_has_changes = std::nullopt;
  std::optional<std::string> expected_source_head = std::nullopt;
  std::optional<std::string> expected_base_head = std::nullopt;
  std::optional<std::string> resolution_tree_sha = std::nullopt;
  std::optional<std::string> checkpoint_index_tree_sha = std::nullopt;
  std::optional<std::string> checkpoint_worktree_tree_sha = std::nullopt;
  // The tree the session's worktree was created from, as the run recorded it.
  std::optional<std::string> session_base_tree_sha = std::nullopt;
};

// The judgement on a row the caller read itself
// (storage::load_merge_integration_run or read_merge_integration_run of
// capability.run_id): "The supervised integration revision must be at least
// 1.", "Couldn't load supervised integration ownership: {}", "The supervised
// integration receipt {} no longer exists.", "The supervised integration
// capability is stale or does not own the supplied Git/session identity
// (expected revision {}, live revision {}).".
Result<MergeIntegrationReceipt, std::string> judge_integration_capability(
    const Result<std::optional<storage::MergeIntegrationLedgerRow>>& loaded,
    const MergeIntegrationMutationCapability& capability);

}  // namespace qz::merge_integration

namespace qz::json {

template <>
struct RecordTraits<merge_integration::MergeIntegrationMutationCapability> {
  using R = merge_integration::MergeIntegrationMutationCapability;
  static constexpr std::string_view name = "MergeIntegrationMutationCapability";
  // It authorizes writes: one carrying a key this core does not know is
  // refused, not read in part.
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("expectedRevision", &R::expected_revision), field("sessionId", &R::session_id),
      field("projectPath", &R::project_path), field("worktreePath", &R::worktree_path),
      field("sourceBranch", &R::source_branch));
};

}  // namespace qz::json
