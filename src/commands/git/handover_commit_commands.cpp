// The reviewed handover note and source checkpoint commits, and the read of
// a checkout's identity.

#include "commands/git/handover_git_commands.hpp"

#include <utility>

#include "commands/git/admitted_git_frame.hpp"
#include "commands/git/guarded_git_frame.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"

namespace qz::commands {
namespace handover_commit_commands_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using merge_integration::MergeIntegrationMutationCapability;
using merge_integration::MergeIntegrationReceipt;

// The label is non-null, so the handover commit is refused while a supervised integration owns the
// worktree.
constexpr GuardedGitTexts kArtifactTexts{
    .lock_failure = "Couldn't lock the source checkout for the reviewed handover commit. Nothing was changed.",
    .task_failure = "The reviewed handover commit task stopped unexpectedly. Its exact Git state was preserved.",
    .receipt_label = "the reviewed handover commit",
};

// The boundary text names the checkout, branch, parent, index tree and worktree tree, which the
// predicate in commit_handover_checkpoint compares. Change the two together, or the message will
// describe a different test.
constexpr AdmittedGitTexts kCheckpointTexts{
    .lock_failure = "Couldn't lock the source checkout for its reviewed commit. Nothing was committed or merged.",
    .task_failure = "The reviewed commit task stopped before returning a result. Nothing was merged.",
    .operation = "the reviewed source commit",
    .boundary = "The receipt is not at the exact checkpoint boundary for this checkout, branch, parent, index tree, "
                "and worktree tree.",
};

}  // namespace handover_commit_commands_detail

using namespace handover_commit_commands_detail;

// Reads without a gate or lock, so a write may run at the same time and the identity may be out of
// date once it is returned. It still goes through the blocking pool, to keep git work off the
// coroutine's thread.
GitAnswer<git::CheckoutIdentity> get_handover_checkout_identity(std::string project_path) {
  auto task = [project_path = std::move(project_path)] { return git::read_checkout_identity(project_path); };
  auto joined = co_await rt::run_blocking(std::move(task));
  // This covers a task that gave no result; an error from the read itself is inside *joined and is
  // returned below.
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "The checkout identity read failed to run.",
                              joined.error().display()});
  }
  co_return std::move(*joined);
}

GitAnswer<git::HandoverArtifactCommit> commit_handover_artifact(GateRef gate, std::string worktree_path,
                                                                std::string expected_branch,
                                                                std::string expected_head_sha,
                                                                std::string expected_worktree_tree_sha,
                                                                std::string markdown) {
  // worktree_path is copied here, not moved, because the frame needs it afterwards as the path for
  // its integration check.
  git::HandoverArtifactRequest request{.worktree = worktree_path,
                                       .expected_branch = std::move(expected_branch),
                                       .expected_head = std::move(expected_head_sha),
                                       .expected_worktree_tree = std::move(expected_worktree_tree_sha),
                                       .markdown = std::move(markdown)};
  auto body = [request = std::move(request)] { return git::save_handover_artifact(request); };
  co_return co_await run_guarded_git_write(gate.get(), kArtifactTexts, worktree_path, std::move(body));
}

// Uses the admitted frame, which takes an optional capability and a boundary predicate, where the
// handover note uses the plain guarded one.
GitAnswer<git::GitOpResult> commit_handover_checkpoint(GateRef gate, OptionalCapability capability,
                                                       std::string worktree_path, std::string expected_branch,
                                                       std::string expected_head_sha,
                                                       std::string expected_index_tree_sha,
                                                       std::string expected_worktree_tree_sha, std::string message) {
  // The predicate must be built before the request below. Its [=] copies the expected strings, and
  // the request then moves them out; in the reverse order it would compare the receipt with
  // moved-from strings.
  IntegrationBoundary boundary = [=](const MergeIntegrationReceipt& run,
                                     const MergeIntegrationMutationCapability& held) {
    // Seven conditions must hold together, and the hashes are compared as whole strings. An
    // expected head of "a1b2c3d" doesn't match a receipt holding the full hash that starts with
    // it, so callers must send the same form.
    return run.phase == "checkpoint" && run.checkpoint_has_changes == true && held.worktree_path == worktree_path &&
           held.source_branch == expected_branch && run.expected_source_head == expected_head_sha &&
           run.checkpoint_index_tree_sha == expected_index_tree_sha &&
           run.checkpoint_worktree_tree_sha == expected_worktree_tree_sha;
  };
  // The request carries the same branch, head and tree values that the predicate copied, so the
  // admission test and the commit work from one set of expectations.
  git::ReviewedCheckpointRequest request{.worktree = worktree_path,
                                         .branch = std::move(expected_branch),
                                         .expected_head = std::move(expected_head_sha),
                                         .expected_index_tree = std::move(expected_index_tree_sha),
                                         .expected_worktree_tree = std::move(expected_worktree_tree_sha),
                                         .message = std::move(message)};
  auto body = [request = std::move(request)] { return git::save_reviewed_source_checkpoint(request); };
  co_return co_await run_admitted_git_write(gate.get(), kCheckpointTexts, std::move(capability), worktree_path,
                                            std::move(boundary), std::move(body));
}

}  // namespace qz::commands
