/*
 * Turns a staged marker repair into a commit and moves the source branch to it, or back again when
 * the outcome cannot be proven. The same state read is made three times: before the commit object
 * is built, again under the lock just before the ref moves, and once more under a new lock
 * afterwards. The first two must report the expected tree as ready to repair, and the third must
 * show the new commit as a clean head. Until the ref moves, a failure leaves the branch where it
 * was.
 */
#include "git/resolution/source_repair.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/guards/write_guards.hpp"
#include "git/handover/handover_helpers.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace source_repair_detail {

using Kind = GitOpErrorKind;
using Phase = MergeResolutionPhase;

// The phase alone is not enough: another repair staged since the review is just as ready but has a
// different tree. A missing tree id never equals the expected one.
bool ready_to_repair(const MergeResolutionState& state, const std::string& tree) {
  return state.phase == Phase::kReadyToRepair && state.resolution_tree_sha == tree;
}

// Picks the files to name in an error: those with markers, or else the dirty ones. Both lists can
// be empty, for example when the repair was unstaged and its files put back.
std::vector<std::string> repair_files(const MergeResolutionState& state) {
  return state.marker_files.empty() ? state.dirty_files : state.marker_files;
}

std::string final_proof_detail(const Result<MergeResolutionState, GitOpError>& state) {
  if (!state.has_value()) return fmt::format("proof error: {} ({})", state.error().message, state.error().raw);
  return fmt::format("phase={}, source={}, markers={}, dirty={}", capitalized_phase(state->phase),
                     debug_quote(state->source_head), debug_list(state->marker_files), debug_list(state->dirty_files));
}

}  // namespace source_repair_detail

Result<SourceRepairResult, GitOpError> finalize_source_repair_commit(const std::filesystem::path& worktree,
                                                                     const SourceRepairRequest& request) {
  using namespace source_repair_detail;
  QZ_TRY_VOID(require_work_tree(worktree));
  QZ_TRY(const std::string source_head, normalize_object_id("expected source HEAD", request.target.source_head));
  QZ_TRY(const std::string base_head, normalize_object_id("expected base HEAD", request.target.base_head));
  QZ_TRY(const std::string tree, normalize_object_id("expected source repair tree", request.expected_repair_tree));
  // The suffix peels an id to its tree, so comparing the result with the input proves that the id
  // names a tree itself. A commit id would peel to a different id and be refused.
  auto verified = run_git_text(worktree, {"rev-parse", "--verify", tree + "^{tree}"});
  if (!verified.success || lower_object_id(verified.stdout_text) != tree) {
    return fail(build_git_failure(Kind::kBranchMismatch, "Git could not verify the exact expected source repair tree.",
                                  verified.stderr_text.empty() ? verified.stdout_text : verified.stderr_text));
  }
  const std::string message(trim_white_space(request.message));
  if (message.empty()) return fail(build_git_failure(Kind::kInvalidName, "A source repair message is required."));
  // The heads are passed on in normalized form, while the branch names stay as sent because the
  // state read trims them itself.
  const MergeResolutionTarget target{.source_branch = request.target.source_branch,
                                     .source_head = source_head,
                                     .base_branch = request.target.base_branch,
                                     .base_head = base_head};

  QZ_TRY(const MergeResolutionState first, read_merge_resolution_state(worktree, target));
  if (!ready_to_repair(first, tree)) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The staged source-marker repair changed before it could be finalized.",
                                  describe_phase_mismatch(first, tree), repair_files(first)));
  }
  // "commit-tree" writes only a commit object; HEAD, the index and the branch stay as they are.
  // That makes it possible to inspect the commit before anything refers to it.
  auto created = run_git_text(worktree, {"commit-tree", tree, "-p", source_head, "-m", message});
  if (!created.success || created.stdout_text.empty()) {
    return fail(unknown_git_failure("Git could not create the verified source repair commit.", created.stderr_text));
  }
  const std::string commit = lower_object_id(created.stdout_text);
  const auto listed = git_stdout_trimmed(worktree, {"rev-list", "--parents", "-n", "1", commit});
  const auto parents = listed ? std::optional(parse_commit_parents(*listed)) : std::nullopt;
  auto commit_tree = git_stdout_trimmed(worktree, {"rev-parse", commit + "^{tree}"});
  if (commit_tree) commit_tree = lower_object_id(*commit_tree);
  // A probe that failed leaves an empty optional, which compares unequal, so an unreadable commit
  // is refused like a wrong one. Exactly one parent is accepted.
  if (parents != std::vector<std::string>{source_head} || commit_tree != tree) {
    // The unreferenced commit is left to git's garbage collection.
    return fail(unknown_git_failure("The source repair commit did not match the verified parent and tree.",
                                    fmt::format("parents={}, tree={}", debug_optional_list(parents),
                                                debug_optional(commit_tree))));
  }

  const std::string branch(trim_white_space(request.target.source_branch));
  const std::string ref = "refs/heads/" + branch;
  {
    // The second read catches edits made while the commit was being built. The lock is released
    // explicitly, so that a failed release returns before the ref is touched.
    QZ_TRY(CheckoutIdentityLock boundary, acquire_checkout_identity_lock(worktree));
    QZ_TRY(const MergeResolutionState second, read_merge_resolution_state(worktree, target));
    if (!ready_to_repair(second, tree)) {
      return fail(build_git_failure(Kind::kBranchMismatch,
                                    "The source-marker repair changed at its final commit boundary. Nothing was "
                                    "committed or merged.",
                                    describe_phase_mismatch(second, tree), repair_files(second)));
    }
    QZ_TRY_VOID(release_checkout_identity_lock(std::move(boundary)));
  }
  // git refuses to move the checked-out branch while HEAD.lock exists.
  auto moved = run_git_text(worktree, {"update-ref", ref, commit, source_head});
  if (!moved.success) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source branch moved while its verified marker repair was being finalized.",
                                  moved.stderr_text));
  }

  QZ_TRY(CheckoutIdentityLock lock, acquire_checkout_identity_lock(worktree));
  // The target still names the old source head, so a successful repair reads as a head that has
  // moved past the reviewed source.
  auto final_state = read_merge_resolution_state(worktree, target);
  // A base that the source already contains (it has not moved since the
  // session branched) reads as completed by the agent once the markers are
  // gone: the repair is proven just the same.
  const bool settled = final_state.has_value() && (final_state->phase == Phase::kSourceRepaired ||
                                                   final_state->phase == Phase::kCompletedByAgent);
  // The phase could also fit a commit made by someone else on top, so the head must be exactly the
  // commit created here.
  const bool proven = settled && final_state->source_head == commit && final_state->marker_files.empty() &&
                      final_state->dirty_files.empty();
  if (proven) {
    QZ_TRY_VOID(release_checkout_identity_lock(std::move(lock)));
    return SourceRepairResult{.source_branch = request.target.source_branch,
                              .source_head = commit,
                              .previous_source_head = source_head,
                              .base_head = base_head,
                              .resolution_tree_sha = tree};
  }
  std::string detail = final_proof_detail(final_state);
  (void)release_checkout_identity_lock(std::move(lock));
  // The compare-and-swap runs in reverse: the branch goes back only if it still points at the new
  // commit, so later work is not discarded. The index is not touched, which keeps the repair
  // staged.
  auto back = run_git_text(worktree, {"update-ref", ref, source_head, commit});
  if (back.success) {
    return fail(unknown_git_failure(
        "The source repair did not pass its final proof, so the source branch was restored. The staged repair remains "
        "available; the base branch was not changed.",
        std::move(detail)));
  }
  // The branch was not moved back, so the error carries both the failed proof and git's reason for
  // refusing the rollback.
  return fail(unknown_git_failure(
      "The source repair commit did not pass its final proof and its branch ref could not be restored. The base "
      "branch was not changed.",
      detail + "; rollback: " + back.stderr_text));
}

}  // namespace qz::git
