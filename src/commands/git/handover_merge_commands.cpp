// The guarded merge of a session branch into its base, and its recovery.

#include "commands/git/handover_git_commands.hpp"

#include <utility>

#include "commands/git/admitted_git_frame.hpp"
#include "git/handover/guarded_handover_merge.hpp"

namespace qz::commands {
namespace handover_merge_commands_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using merge_integration::MergeIntegrationMutationCapability;
using merge_integration::MergeIntegrationReceipt;

// `operation` is a fragment that completes "no longer authorizes ...", so it carries its own
// article and no full stop. The other three are whole sentences.
constexpr AdmittedGitTexts kMergeTexts{
    .lock_failure = "Couldn't lock the base checkout for the guarded merge.",
    .task_failure = "The guarded merge task stopped before it returned a result.",
    .operation = "the guarded base merge",
    .boundary = "The receipt is not at an authorized guarded-dispatch boundary for this exact source tip.",
};

// Kept apart from the merge texts so that a failed recovery is not reported as a failed merge,
// even though both commands share one boundary check.
constexpr AdmittedGitTexts kReconcileTexts{
    .lock_failure = "Couldn't lock the base checkout while recovering the guarded merge.",
    .task_failure = "The guarded-merge recovery task stopped before returning a result.",
    .operation = "guarded-merge recovery",
    .boundary = "The receipt is not at an authorized guarded-dispatch recovery boundary for this exact source tip.",
};

// The guarded merge and its recovery: a run that dispatched exactly this
// source tip onto exactly this base.
IntegrationBoundary dispatch_boundary(std::string project_path, std::string source_branch, std::string source_tip,
                                      std::string base_branch, std::string base_head) {
  // Captures by copy because the predicate is called after this function has returned; reference
  // captures would dangle.
  return [=](const MergeIntegrationReceipt& run, const MergeIntegrationMutationCapability& capability) {
    // The tip must match twice: as the tip the run integrated and as the head it expected. With a
    // tip of "a1", a receipt holding "a1" as expected head but "b2" as integrated tip is refused.
    // Phase, dispatch, tip and base come from the receipt, while the project path and source
    // branch come from the capability, so both have to agree with the caller's arguments.
    return run.phase == "integrating" && run.integration_dispatch_started == true &&
           run.integrated_source_tip == source_tip && run.expected_source_head == source_tip &&
           run.base_branch == base_branch && run.expected_base_head == base_head &&
           capability.project_path == project_path && capability.source_branch == source_branch;
  };
}

}  // namespace handover_merge_commands_detail

using namespace handover_merge_commands_detail;

// Fixes the caller's values in two places, the boundary that judges the run and the request the
// merge receives, then hands both to the admitted frame.
GitAnswer<git::HandoverMergeResult> merge_handover_guarded(GateRef gate, OptionalCapability capability,
                                                           std::string project_path, std::string source_branch,
                                                           std::string source_tip, std::string expected_base_branch,
                                                           std::string expected_base_head) {
  // Must come before the request below. It copies the strings, which the request then moves away;
  // built afterwards, it would compare the run with moved-from strings and could refuse a valid
  // receipt.
  auto boundary =
      dispatch_boundary(project_path, source_branch, source_tip, expected_base_branch, expected_base_head);
  git::GuardedHandoverMergeRequest request{.source_branch = std::move(source_branch),
                                           .source_tip = std::move(source_tip),
                                           .expected_base_branch = std::move(expected_base_branch),
                                           .expected_base_head = std::move(expected_base_head)};
  // The body owns everything it uses, since it runs on the blocking pool. `project_path` is
  // copied, not moved, because the frame still needs it as the checkout to lock and admit.
  auto body = [project_path, request = std::move(request)] { return git::guarded_handover_merge(project_path, request); };
  // The boundary travels separately from the body so that the frame can refuse the run before the
  // merge is started.
  co_return co_await run_admitted_git_write(gate.get(), kMergeTexts, std::move(capability), project_path,
                                            std::move(boundary), std::move(body));
}

// Differs from merge_handover_guarded in its texts and in the git function the body calls;
// locking, admission and boundary are the same.
GitAnswer<git::HandoverMergeResult> reconcile_handover_merge(GateRef gate, OptionalCapability capability,
                                                             std::string project_path, std::string source_branch,
                                                             std::string source_tip, std::string expected_base_branch,
                                                             std::string expected_base_head) {
  // Recovery is also bound to phase "integrating": once a run's receipt has moved to another
  // phase, this predicate is false for it. As in the merge, the copies are taken before the moves
  // below.
  auto boundary =
      dispatch_boundary(project_path, source_branch, source_tip, expected_base_branch, expected_base_head);
  // Describes a merge that was already accepted, so the base branch is plain `base_branch` here,
  // while the head is still the expected one.
  git::AcceptedHandoverMerge merge{.source_branch = std::move(source_branch),
                                   .source_tip = std::move(source_tip),
                                   .base_branch = std::move(expected_base_branch),
                                   .expected_base_head = std::move(expected_base_head)};
  auto body = [project_path, merge = std::move(merge)] {
    return git::reconcile_accepted_handover_merge(project_path, merge);
  };
  co_return co_await run_admitted_git_write(gate.get(), kReconcileTexts, std::move(capability), project_path,
                                            std::move(boundary), std::move(body));
}

}  // namespace qz::commands
