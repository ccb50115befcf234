/*
 * Runs the git steps of a handover as coroutines: the guarded base merge and its recovery, the
 * preparation, inspection and finalization of a merge resolution, and the reviewed commits. A step
 * tied to an integration run builds a predicate over the run's receipt and the held capability,
 * packs its arguments into a request, and passes both to run_admitted_git_write with its failure
 * texts. The inspection and the artifact commit use run_guarded_git_write, with neither capability
 * nor predicate, and the checkout identity read goes straight to the blocking pool. Predicates
 * copy the expected values, so they are built before those strings are moved into requests.
 */
#include "commands/git_write/handover_git_commands.hpp"

#include <utility>

#include "commands/git_write/admitted_git_frame.hpp"
#include "commands/git_write/guarded_git_frame.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/handover/guarded_handover_merge.hpp"
#include "git/resolution/merge_resolution.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::commands {
namespace handover_git_commands_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using merge_integration::MergeIntegrationMutationCapability;
using merge_integration::MergeIntegrationReceipt;

// Kept apart from the recovery texts although both commands share dispatch_boundary, so a message
// shows whether the merge itself or its recovery stopped.
constexpr AdmittedGitTexts kMergeTexts{
    .lock_failure = "Couldn't lock the base checkout for the guarded merge.",
    .task_failure = "The guarded merge task stopped before it returned a result.",
    .operation = "the guarded base merge",
    .boundary = "The receipt is not at an authorized guarded-dispatch boundary for this exact source tip.",
};

constexpr AdmittedGitTexts kReconcileTexts{
    .lock_failure = "Couldn't lock the base checkout while recovering the guarded merge.",
    .task_failure = "The guarded-merge recovery task stopped before returning a result.",
    .operation = "guarded-merge recovery",
    .boundary = "The receipt is not at an authorized guarded-dispatch recovery boundary for this exact source tip.",
};

// The boundary text paraphrases the predicate in prepare_merge_resolution: resolving phase,
// worktree path, source head, base branch and base head. Change the two together, or the message
// will describe a check that is no longer made.
constexpr AdmittedGitTexts kPrepareTexts{
    .lock_failure = "Couldn't lock the source worktree for merge resolution.",
    .task_failure = "The merge preparation task stopped before returning a result.",
    .operation = "merge preparation",
    .boundary = "The receipt is not at the exact resolving boundary for this checkout, source tip, and base identity.",
};

// There is no operation or boundary text because the inspection compares nothing with a receipt,
// and the label is null where the artifact commit names its operation.
constexpr GuardedGitTexts kInspectTexts{
    .lock_failure = "Couldn't lock the source worktree while inspecting merge resolution.",
    .task_failure = "The merge inspection task stopped before returning a result.",
    .receipt_label = nullptr,
};

// The boundary text is two adjacent literals joined into one, so the space that ends the first
// literal has to stay.
constexpr AdmittedGitTexts kFinalizeTexts{
    .lock_failure = "Couldn't lock the source worktree while finalizing merge resolution.",
    .task_failure = "The merge finalization task stopped before returning a result.",
    .operation = "merge resolution finalization",
    .boundary = "The receipt is not at the exact merge-resolution finalization boundary for this checkout, "
                "source/base identity, and resolution tree.",
};

// Describes the same comparisons as the resolution finalization, since both predicates come from
// finalization_boundary; only the repair flag differs.
constexpr AdmittedGitTexts kRepairTexts{
    .lock_failure = "Couldn't lock the source worktree while finalizing its marker repair.",
    .task_failure = "The source repair task stopped before returning a result.",
    .operation = "source repair finalization",
    .boundary = "The receipt is not at the exact source-repair finalization boundary for this checkout, source/base "
                "identity, and resolution tree.",
};

// The two messages promise different things: a failed lock means nothing changed, while a stopped
// task only reports that the git state was preserved, not that no commit exists.
constexpr GuardedGitTexts kArtifactTexts{
    .lock_failure = "Couldn't lock the source checkout for the reviewed handover commit. Nothing was changed.",
    .task_failure = "The reviewed handover commit task stopped unexpectedly. Its exact Git state was preserved.",
    .receipt_label = "the reviewed handover commit",
};

// A failed lock rules out both a commit and a merge. The text for a stopped task rules out only
// the merge and makes no claim about the commit.
constexpr AdmittedGitTexts kCheckpointTexts{
    .lock_failure = "Couldn't lock the source checkout for its reviewed commit. Nothing was committed or merged.",
    .task_failure = "The reviewed commit task stopped before returning a result. Nothing was merged.",
    .operation = "the reviewed source commit",
    .boundary = "The receipt is not at the exact checkpoint boundary for this checkout, branch, parent, index tree, "
                "and worktree tree.",
};

// The guarded merge and its recovery: a run that dispatched exactly this
// source tip onto exactly this base.
IntegrationBoundary dispatch_boundary(std::string project_path, std::string source_branch, std::string source_tip,
                                      std::string base_branch, std::string base_head) {
  // Captures by value: the predicate outlives this call, so it needs its own copies of the
  // expected strings.
  return [=](const MergeIntegrationReceipt& run, const MergeIntegrationMutationCapability& capability) {
    // The source tip has to match twice, as the tip that was dispatched and as the head the run
    // expects. For tip "a1", a run with integrated_source_tip "a1" but expected_source_head "b2"
    // is refused. The location is compared as the capability's project path, not its worktree
    // path, because the merge acts on the base checkout.
    return run.phase == "integrating" && run.integration_dispatch_started == true &&
           run.integrated_source_tip == source_tip && run.expected_source_head == source_tip &&
           run.base_branch == base_branch && run.expected_base_head == base_head &&
           capability.project_path == project_path && capability.source_branch == source_branch;
  };
}

// Finalizing a resolution or a marker repair: the run verifies exactly this
// checkout, these heads and this tree; `repairing` tells the two apart.
IntegrationBoundary finalization_boundary(std::string worktree_path, std::string source_branch,
                                          std::string source_head, std::string base_branch, std::string base_head,
                                          std::string tree, bool repairing) {
  // The copies include the repair flag, so one factory yields two independent predicates, one for
  // each finalizing command.
  return [=](const MergeIntegrationReceipt& run, const MergeIntegrationMutationCapability& capability) {
    // The flag is compared for equality, not just tested when set. With repairing false, a run
    // whose source_repair_in_progress is true is refused even if its heads and tree all match, so
    // a repair cannot be finalized as a plain resolution, nor the reverse.
    return run.phase == "verifying" && capability.worktree_path == worktree_path &&
           capability.source_branch == source_branch && run.expected_source_head == source_head &&
           run.base_branch == base_branch && run.expected_base_head == base_head && run.resolution_tree_sha == tree &&
           run.source_repair_in_progress == repairing;
  };
}

// Bundles the four values that identify a resolution. Callers move their strings in, so those
// strings must not be read afterwards; each caller that needs a predicate builds it first.
git::MergeResolutionTarget resolution_target(std::string source_branch, std::string source_head,
                                             std::string base_branch, std::string base_head) {
  return {.source_branch = std::move(source_branch),
          .source_head = std::move(source_head),
          .base_branch = std::move(base_branch),
          .base_head = std::move(base_head)};
}

}  // namespace handover_git_commands_detail

using namespace handover_git_commands_detail;

// Merges source_tip onto the expected base head, for a run that has already recorded the dispatch.
// Parameters are taken by value because the coroutine can suspend, and references to a caller's
// temporaries could dangle by the time it resumes.
GitAnswer<git::HandoverMergeResult> merge_handover_guarded(AppRef app, OptionalCapability capability,
                                                           std::string project_path, std::string source_branch,
                                                           std::string source_tip, std::string expected_base_branch,
                                                           std::string expected_base_head) {
  // Has to come before the request: the arguments are copied here and moved from below. In the
  // opposite order the predicate would compare the receipt with moved-from strings.
  auto boundary =
      dispatch_boundary(project_path, source_branch, source_tip, expected_base_branch, expected_base_head);
  git::GuardedHandoverMergeRequest request{.source_branch = std::move(source_branch),
                                           .source_tip = std::move(source_tip),
                                           .expected_base_branch = std::move(expected_base_branch),
                                           .expected_base_head = std::move(expected_base_head)};
  // The path is copied into the body, not moved, because the same string is passed to the runner
  // on the next statement.
  auto body = [project_path, request = std::move(request)] { return git::guarded_handover_merge(project_path, request); };
  co_return co_await run_admitted_git_write(app.get(), kMergeTexts, std::move(capability), project_path,
                                            std::move(boundary), std::move(body));
}

// Recovers the outcome of a merge that was dispatched earlier. It demands the same receipt state
// as the merge, so the run must still be in the "integrating" phase with its dispatch recorded;
// only the texts and the git call differ.
GitAnswer<git::HandoverMergeResult> reconcile_handover_merge(AppRef app, OptionalCapability capability,
                                                             std::string project_path, std::string source_branch,
                                                             std::string source_tip, std::string expected_base_branch,
                                                             std::string expected_base_head) {
  auto boundary =
      dispatch_boundary(project_path, source_branch, source_tip, expected_base_branch, expected_base_head);
  git::AcceptedHandoverMerge merge{.source_branch = std::move(source_branch),
                                   .source_tip = std::move(source_tip),
                                   .base_branch = std::move(expected_base_branch),
                                   .expected_base_head = std::move(expected_base_head)};
  // The body owns its path and its merge description, so it does not depend on the parameters that
  // were moved from above.
  auto body = [project_path, merge = std::move(merge)] {
    return git::reconcile_accepted_handover_merge(project_path, merge);
  };
  co_return co_await run_admitted_git_write(app.get(), kReconcileTexts, std::move(capability), project_path,
                                            std::move(boundary), std::move(body));
}

// Starts a resolution in the source worktree. Its predicate is written inline because no other
// command runs in the "resolving" phase, and it checks no tree, since the command takes none to
// expect.
GitAnswer<git::MergeResolutionState> prepare_merge_resolution(AppRef app, OptionalCapability capability,
                                                              std::string worktree_path, std::string source_branch,
                                                              std::string source_head, std::string base_branch,
                                                              std::string base_head) {
  // Copies every string it names at this point, which lets the body below move the originals into
  // its target.
  IntegrationBoundary boundary = [=](const MergeIntegrationReceipt& run,
                                     const MergeIntegrationMutationCapability& held) {
    return run.phase == "resolving" && held.worktree_path == worktree_path && held.source_branch == source_branch &&
           run.expected_source_head == source_head && run.base_branch == base_branch &&
           run.expected_base_head == base_head;
  };
  // The worktree path is copied because the runner still needs it, while the other four strings
  // have their last use here and are moved.
  auto body = [worktree_path,
               target = resolution_target(std::move(source_branch), std::move(source_head), std::move(base_branch),
                                          std::move(base_head))] {
    return git::prepare_merge_resolution_in_worktree(worktree_path, target);
  };
  co_return co_await run_admitted_git_write(app.get(), kPrepareTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

// Reads the state of a resolution without asking for a capability or a run in a given phase. It
// still goes through the guarded runner with the worktree path, so it can fail with the lock
// message of kInspectTexts.
GitAnswer<git::MergeResolutionState> get_merge_resolution_state(AppRef app, std::string worktree_path,
                                                                std::string source_branch, std::string source_head,
                                                                std::string base_branch, std::string base_head) {
  auto body = [worktree_path,
               target = resolution_target(std::move(source_branch), std::move(source_head), std::move(base_branch),
                                          std::move(base_head))] {
    return git::read_merge_resolution_state(worktree_path, target);
  };
  co_return co_await run_guarded_git_write(app.get(), kInspectTexts, worktree_path, std::move(body));
}

// Finalizes a resolution whose tree the caller already knows. The expected tree is used twice: the
// predicate compares it with the receipt, and the request carries it on to the git call.
GitAnswer<git::MergeResolutionState> finalize_merge_resolution(AppRef app, OptionalCapability capability,
                                                               std::string worktree_path, std::string source_branch,
                                                               std::string source_head, std::string base_branch,
                                                               std::string base_head, std::string resolution_tree,
                                                               std::string message) {
  // The false selects runs that are not repairing their source; finalize_source_repair passes true
  // for the same position.
  auto boundary = finalization_boundary(worktree_path, source_branch, source_head, base_branch, base_head,
                                        resolution_tree, false);
  // The commit message travels only in the request. The predicate does not look at it, so a
  // different message does not affect whether the run matches.
  git::MergeResolutionFinalization request{
      .target = resolution_target(std::move(source_branch), std::move(source_head), std::move(base_branch),
                                  std::move(base_head)),
      .expected_resolution_tree = std::move(resolution_tree),
      .message = std::move(message)};
  auto body = [worktree_path, request = std::move(request)] {
    return git::finalize_merge_resolution_in_worktree(worktree_path, request);
  };
  co_return co_await run_admitted_git_write(app.get(), kFinalizeTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

// The counterpart of finalize_merge_resolution for a marker repair. The repair tree is compared
// with the receipt's resolution_tree_sha, so the run must hold the repaired tree in that field
// before this is called.
GitAnswer<git::SourceRepairResult> finalize_source_repair(AppRef app, OptionalCapability capability,
                                                          std::string worktree_path, std::string source_branch,
                                                          std::string source_head, std::string base_branch,
                                                          std::string base_head, std::string repair_tree,
                                                          std::string message) {
  auto boundary =
      finalization_boundary(worktree_path, source_branch, source_head, base_branch, base_head, repair_tree, true);
  git::SourceRepairRequest request{.target = resolution_target(std::move(source_branch), std::move(source_head),
                                                               std::move(base_branch), std::move(base_head)),
                                   .expected_repair_tree = std::move(repair_tree),
                                   .message = std::move(message)};
  auto body = [worktree_path, request = std::move(request)] {
    return git::finalize_source_repair_commit(worktree_path, request);
  };
  co_return co_await run_admitted_git_write(app.get(), kRepairTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

// Takes no app and no capability, and uses none of the text sets: it runs the read directly on the
// blocking pool, so the file system work does not hold up the coroutine's own thread.
GitAnswer<git::CheckoutIdentity> get_handover_checkout_identity(std::string project_path) {
  auto task = [project_path = std::move(project_path)] { return git::read_checkout_identity(project_path); };
  auto joined = co_await rt::run_blocking(std::move(task));
  // Two results are nested here. This one tells only whether the task ran; a failure becomes a
  // GitOpError of kind kUnknown with the pool's error as its detail.
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "The checkout identity read failed to run.",
                              joined.error().display()});
  }
  // Passes on the inner result as it stands, so an error from the git read reaches the caller with
  // its own kind and message.
  co_return std::move(*joined);
}

// Commits the handover Markdown without an integration run, so no receipt is consulted here. The
// expected branch, head and worktree tree go into the request for the git call instead.
GitAnswer<git::HandoverArtifactCommit> commit_handover_artifact(AppRef app, std::string worktree_path,
                                                                std::string expected_branch,
                                                                std::string expected_head_sha,
                                                                std::string expected_worktree_tree_sha,
                                                                std::string markdown) {
  // The worktree is copied while the rest is moved, because the runner takes the same path below.
  git::HandoverArtifactRequest request{.worktree = worktree_path,
                                       .expected_branch = std::move(expected_branch),
                                       .expected_head = std::move(expected_head_sha),
                                       .expected_worktree_tree = std::move(expected_worktree_tree_sha),
                                       .markdown = std::move(markdown)};
  auto body = [request = std::move(request)] { return git::save_handover_artifact(request); };
  co_return co_await run_guarded_git_write(app.get(), kArtifactTexts, worktree_path, std::move(body));
}

// Commits the reviewed source changes of a run in its "checkpoint" phase.
GitAnswer<git::GitOpResult> commit_handover_checkpoint(AppRef app, OptionalCapability capability,
                                                       std::string worktree_path, std::string expected_branch,
                                                       std::string expected_head_sha,
                                                       std::string expected_index_tree_sha,
                                                       std::string expected_worktree_tree_sha, std::string message) {
  IntegrationBoundary boundary = [=](const MergeIntegrationReceipt& run,
                                     const MergeIntegrationMutationCapability& held) {
    // Requires recorded changes, so a run with nothing to commit is refused. Index and worktree
    // trees are compared separately: if the index tree matches but the worktree tree has moved
    // from "t1" to "t2", the run no longer describes what was reviewed.
    return run.phase == "checkpoint" && run.checkpoint_has_changes == true && held.worktree_path == worktree_path &&
           held.source_branch == expected_branch && run.expected_source_head == expected_head_sha &&
           run.checkpoint_index_tree_sha == expected_index_tree_sha &&
           run.checkpoint_worktree_tree_sha == expected_worktree_tree_sha;
  };
  // Repeats the values the predicate checks, so the git call receives the same expectations that
  // were matched with the receipt. The predicate already holds its copies, which makes these moves
  // possible.
  git::ReviewedCheckpointRequest request{.worktree = worktree_path,
                                         .branch = std::move(expected_branch),
                                         .expected_head = std::move(expected_head_sha),
                                         .expected_index_tree = std::move(expected_index_tree_sha),
                                         .expected_worktree_tree = std::move(expected_worktree_tree_sha),
                                         .message = std::move(message)};
  auto body = [request = std::move(request)] { return git::save_reviewed_source_checkpoint(request); };
  co_return co_await run_admitted_git_write(app.get(), kCheckpointTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

}  // namespace qz::commands

#pragma GCC diagnostic pop
