#pragma once
// The live Git facts a merge integration run's receipt may claim, proven
// against the run's own repository: its exact source commit in its base
// branch, the proposed merge commit, the retained source worktree and branch
// of a cancellation, the unchanged feature branch of a keep-open completion,
// and the reconciliation of an in-flight guarded dispatch. Every branch name
// reaches git as a full ref after "--end-of-options". Failures are the
// reason texts the receipt commands return. Blocking (git, 10 s a run):
// call from the blocking pool.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::merge_integration {

struct ExactIntegrationProof {
  bool source_ref_exists = false;
  std::string live_base_head;
};

// "The receipt has no exact integrated source tip to verify.", "The exact
// source/base integration proof failed: {what} ({git's text})", "The live
// Git state does not prove the receipt's exact source commit in the
// expected base branch."
Result<ExactIntegrationProof, std::string> prove_exact_source_integration(const storage::MergeIntegrationRun& run);

// Nothing, or "The proposed merge receipt has no exact merge commit.", "The
// proposed merge SHA is not the exact commit object it claims to be:
// {detail}", "merge commit is not an ancestor of the live base head",
// "integrated source tip is not an ancestor of the proposed merge commit".
[[nodiscard]] std::optional<std::string> prove_proposed_merge_commit(const storage::MergeIntegrationRun& run,
                                                                     const std::string& live_base_head);

// The retained source tip when Git registers exactly one worktree at the
// run's worktree path on its source branch: "The exact source worktree is
// absent; retained cancellation cannot be recorded.", "Couldn't inspect the
// retained source worktree: {detail}".
Result<std::string, std::string> prove_retained_source_for_cancellation(const storage::MergeIntegrationRun& run);

// Whether `tip` is already in `base_branch` of the project: the ancestry
// check a cancellation after a guarded dispatch asks. Failure: "{message}
// ({detail})".
Result<bool, std::string> is_source_tip_integrated(const storage::MergeIntegrationRun& run, const std::string& tip);

// "The retained feature branch advanced after integration: live source HEAD
// {sha}", "The retained feature worktree has staged, unstaged or untracked
// changes.", "Couldn't inspect the retained feature branch: {detail}".
Result<void, std::string> prove_keep_open_feature_branch(const storage::MergeIntegrationRun& run);

// Whether clearing the stored run's in-flight dispatch is truthful: "The
// dispatched source is now integrated; the receipt must accept that proof
// instead of clearing dispatch state.", "A moved-base dispatch
// reconciliation must resume resolution from the exact live base.", "The
// dispatched Git state could not be reconciled: {detail}".
Result<void, std::string> reconcile_guarded_dispatch(const storage::MergeIntegrationRun& stored,
                                                     const storage::MergeIntegrationRun& proposed);

}  // namespace qz::merge_integration
