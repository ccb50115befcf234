// The merge resolution in the source worktree: its preparation, inspection
// and finalization, and the source-marker repair.

#include "commands/git/handover_git_commands.hpp"

#include <utility>

#include "commands/git/admitted_git_frame.hpp"
#include "commands/git/guarded_git_frame.hpp"
#include "git/resolution/merge_resolution.hpp"

namespace qz::commands {
namespace merge_resolution_commands_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using merge_integration::MergeIntegrationMutationCapability;
using merge_integration::MergeIntegrationReceipt;

// The boundary text speaks of checkout, source tip and base only, matching what the preparation
// predicate compares; there is no tree at this stage.
constexpr AdmittedGitTexts kPrepareTexts{
    .lock_failure = "Couldn't lock the source worktree for merge resolution.",
    .task_failure = "The merge preparation task stopped before returning a result.",
    .operation = "merge preparation",
    .boundary = "The receipt is not at the exact resolving boundary for this checkout, source tip, and base identity.",
};

// These texts have no operation or boundary wording, because the inspection takes no capability
// and so has no boundary that could fail.
constexpr GuardedGitTexts kInspectTexts{
    .lock_failure = "Couldn't lock the source worktree while inspecting merge resolution.",
    .task_failure = "The merge inspection task stopped before returning a result.",
    .receipt_label = nullptr,
};

// The boundary text names the resolution tree as well, since finalization_boundary compares it.
// Keep the wording in step with that predicate.
constexpr AdmittedGitTexts kFinalizeTexts{
    .lock_failure = "Couldn't lock the source worktree while finalizing merge resolution.",
    .task_failure = "The merge finalization task stopped before returning a result.",
    .operation = "merge resolution finalization",
    .boundary = "The receipt is not at the exact merge-resolution finalization boundary for this checkout, "
                "source/base identity, and resolution tree.",
};

// Shares its predicate with finalization, so this wording is what tells the reader that the repair
// was the step refused.
constexpr AdmittedGitTexts kRepairTexts{
    .lock_failure = "Couldn't lock the source worktree while finalizing its marker repair.",
    .task_failure = "The source repair task stopped before returning a result.",
    .operation = "source repair finalization",
    .boundary = "The receipt is not at the exact source-repair finalization boundary for this checkout, source/base "
                "identity, and resolution tree.",
};

// Finalizing a resolution or a marker repair: the run verifies exactly this
// checkout, these heads and this tree; `repairing` tells the two apart.
IntegrationBoundary finalization_boundary(std::string worktree_path, std::string source_branch,
                                          std::string source_head, std::string base_branch, std::string base_head,
                                          std::string tree, bool repairing) {
  // The copies let the predicate outlive this call and stay valid after the callers move their own
  // strings into the request.
  return [=](const MergeIntegrationReceipt& run, const MergeIntegrationMutationCapability& capability) {
    // The last comparison separates two commands that otherwise match the same receipt. For a run
    // in "verifying" with tree "t1" and no repair in progress, finalize_merge_resolution with "t1"
    // passes and finalize_source_repair with "t1" is refused; once the repair flag is set, the
    // answers swap. A tree of "t2" is refused by both, so a run can finalize only the tree its
    // receipt records.
    return run.phase == "verifying" && capability.worktree_path == worktree_path &&
           capability.source_branch == source_branch && run.expected_source_head == source_head &&
           run.base_branch == base_branch && run.expected_base_head == base_head && run.resolution_tree_sha == tree &&
           run.source_repair_in_progress == repairing;
  };
}

// Takes its strings by value and moves them on, so a caller that passes std::move pays no copy but
// must not read those strings again. All four parameters have the same type; the order is source
// branch, source head, base branch, base head.
git::MergeResolutionTarget resolution_target(std::string source_branch, std::string source_head,
                                             std::string base_branch, std::string base_head) {
  return {.source_branch = std::move(source_branch),
          .source_head = std::move(source_head),
          .base_branch = std::move(base_branch),
          .base_head = std::move(base_head)};
}

}  // namespace merge_resolution_commands_detail

using namespace merge_resolution_commands_detail;

// Follows the pattern of the other admitted commands here: build the boundary from copies, move
// the strings into the body, then let the frame run both.
GitAnswer<git::MergeResolutionState> prepare_merge_resolution(GateRef gate, OptionalCapability capability,
                                                              std::string worktree_path, std::string source_branch,
                                                              std::string source_head, std::string base_branch,
                                                              std::string base_head) {
  // Written in place because finalization_boundary also demands a tree and a repair flag, which
  // preparation doesn't have. The `[=]` copies are taken here, before the body below empties the
  // originals. `held` is the run's actual capability, while the outer `capability` is the optional
  // that may be empty.
  IntegrationBoundary boundary = [=](const MergeIntegrationReceipt& run,
                                     const MergeIntegrationMutationCapability& held) {
    return run.phase == "resolving" && held.worktree_path == worktree_path && held.source_branch == source_branch &&
           run.expected_source_head == source_head && run.base_branch == base_branch &&
           run.expected_base_head == base_head;
  };
  // From here on the branch and head parameters are moved-from. `worktree_path` is copied since
  // the call below passes it again.
  auto body = [worktree_path,
               target = resolution_target(std::move(source_branch), std::move(source_head), std::move(base_branch),
                                          std::move(base_head))] {
    return git::prepare_merge_resolution_in_worktree(worktree_path, target);
  };
  // A boundary mismatch ends the command before the body runs, so the worktree is not touched by a
  // run in the wrong phase.
  co_return co_await run_admitted_git_write(gate.get(), kPrepareTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

// Uses the guarded frame instead of the admitted one, so no predicate is built. The lock still
// matters: without it the state could be read halfway through another command's preparation or
// finalization.
GitAnswer<git::MergeResolutionState> get_merge_resolution_state(GateRef gate, std::string worktree_path,
                                                                std::string source_branch, std::string source_head,
                                                                std::string base_branch, std::string base_head) {
  // Builds the same kind of target as preparation, so both describe the merge by the same four
  // values.
  auto body = [worktree_path,
               target = resolution_target(std::move(source_branch), std::move(source_head), std::move(base_branch),
                                          std::move(base_head))] {
    return git::read_merge_resolution_state(worktree_path, target);
  };
  co_return co_await run_guarded_git_write(gate.get(), kInspectTexts, worktree_path, std::move(body));
}

// The caller names the tree it expects to commit; the receipt check and the git layer both receive
// it, so neither relies on the other for that value.
GitAnswer<git::MergeResolutionState> finalize_merge_resolution(GateRef gate, OptionalCapability capability,
                                                               std::string worktree_path, std::string source_branch,
                                                               std::string source_head, std::string base_branch,
                                                               std::string base_head, std::string resolution_tree,
                                                               std::string message) {
  // `false` selects a run with no source repair in progress. The tree is copied into the predicate
  // here, ahead of the move into `expected_resolution_tree`.
  auto boundary = finalization_boundary(worktree_path, source_branch, source_head, base_branch, base_head,
                                        resolution_tree, false);
  // The message goes into the request alone: it is not part of the boundary, so a receipt does not
  // restrict the commit's wording.
  git::MergeResolutionFinalization request{
      .target = resolution_target(std::move(source_branch), std::move(source_head), std::move(base_branch),
                                  std::move(base_head)),
      .expected_resolution_tree = std::move(resolution_tree),
      .message = std::move(message)};
  // The request is moved into the closure because the task runs on the blocking pool and can't
  // borrow from this function's locals.
  auto body = [worktree_path, request = std::move(request)] {
    return git::finalize_merge_resolution_in_worktree(worktree_path, request);
  };
  co_return co_await run_admitted_git_write(gate.get(), kFinalizeTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

// Mirrors finalize_merge_resolution; a change to the identity checks in finalization_boundary
// affects both commands.
GitAnswer<git::SourceRepairResult> finalize_source_repair(GateRef gate, OptionalCapability capability,
                                                          std::string worktree_path, std::string source_branch,
                                                          std::string source_head, std::string base_branch,
                                                          std::string base_head, std::string repair_tree,
                                                          std::string message) {
  // `true` asks for a run whose source repair is in progress. The caller's repair tree is compared
  // with the receipt's `resolution_tree_sha`, so the run must have recorded the repaired tree
  // there before this call.
  auto boundary =
      finalization_boundary(worktree_path, source_branch, source_head, base_branch, base_head, repair_tree, true);
  // Moves the strings only after the boundary has copied them; reversing the two statements would
  // leave the predicate with moved-from values.
  git::SourceRepairRequest request{.target = resolution_target(std::move(source_branch), std::move(source_head),
                                                               std::move(base_branch), std::move(base_head)),
                                   .expected_repair_tree = std::move(repair_tree),
                                   .message = std::move(message)};
  auto body = [worktree_path, request = std::move(request)] {
    return git::finalize_source_repair_commit(worktree_path, request);
  };
  co_return co_await run_admitted_git_write(gate.get(), kRepairTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

}  // namespace qz::commands
