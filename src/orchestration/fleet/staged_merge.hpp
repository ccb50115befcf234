#pragma once
// Advancing branches with fleet's proofs: merging one worker's branch into
// the integration branch (the merge is computed in a second disposable
// checkout minted for it, and the integration branch is fast-forwarded only
// to a merge commit whose parents are exactly the attested commits), and
// fast-forwarding the user's branch to the verified head of an owned
// staging branch. The last proof and the ref update run under the
// repository lock. Blocking (git): run on the blocking pool while the
// worktree lifecycle lock is held.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::orchestration::fleet {

struct WorkerMergeRequest {
  std::filesystem::path project;
  std::filesystem::path integration_workspace;
  std::string source;
  std::string expected_source_head;
  std::filesystem::path worker_workspace;
  std::string integration_branch;
  std::string expected_integration_head;
};

struct WorkerMergeResult {
  std::string previous_head;
  std::string new_head;
  std::string source_head;
  std::optional<std::string> checkout_warning = std::nullopt;
};

struct StagedApplyRequest {
  std::filesystem::path project;
  std::string staged_branch;
  std::string staged_head;
  std::filesystem::path staged_workspace;
  std::string target_branch;
  std::string expected_target_head;
};

struct StagedApplyResult {
  std::string previous_head;
  std::string new_head;
  std::string target_branch;
  bool target_ref_confirmed = false;
  std::optional<std::string> checkout_warning = std::nullopt;
};

// The merge commit's message: a subject, a short account of how it was made
// and three trailers naming the worker, the integration head and the merge.
[[nodiscard]] std::string fleet_merge_message(std::string_view source, std::string_view integration_branch,
                                              std::string_view source_head, std::string_view integration_head);

Result<WorkerMergeResult, std::string> merge_worker_branch(const WorkerMergeRequest& request);

Result<StagedApplyResult, std::string> apply_staged_head(const StagedApplyRequest& request);

}  // namespace qz::orchestration::fleet

template <>
struct qz::json::RecordTraits<qz::orchestration::fleet::WorkerMergeResult> {
  using T = qz::orchestration::fleet::WorkerMergeResult;
  static constexpr std::string_view name = "WorkerMergeResult";
  static constexpr auto fields =
      std::make_tuple(field("previousHead", &T::previous_head), field("newHead", &T::new_head),
                      field("sourceHead", &T::source_head), field("checkoutWarning", &T::checkout_warning).skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::orchestration::fleet::StagedApplyResult> {
  using T = qz::orchestration::fleet::StagedApplyResult;
  static constexpr std::string_view name = "StagedApplyResult";
  static constexpr auto fields = std::make_tuple(
      field("previousHead", &T::previous_head), field("newHead", &T::new_head), field("targetBranch", &T::target_branch),
      field("targetRefConfirmed", &T::target_ref_confirmed),
      field("checkoutWarning", &T::checkout_warning).skip_if_none());
};
