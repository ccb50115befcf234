/*
 * Merges a base branch into a source worktree in two stages, and moves the source ref but not the
 * base ref. Preparing checks that both branches and the worktree are as the caller saw them, then
 * starts an uncommitted merge whose conflicts stay in the worktree. Finalizing builds the merge
 * commit from the agreed tree, moves the source branch to it, clears MERGE_HEAD and reads the
 * state again as proof. The checkout lock guards the state reads at the commit boundary and after
 * the move, but must be released around each ref update. A failed clearing or proof moves the
 * branch back.
 */
#include "git/resolution/merge_resolution.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/guards/write_guards.hpp"
#include "git/handover/handover_helpers.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/probes/branch_commit.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/resolution/merge_head_file.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace merge_resolution_detail {

using Kind = GitOpErrorKind;
using Phase = MergeResolutionPhase;

// The finalization's view of a state it did not expect.
bool ready_with_tree(const MergeResolutionState& state, const std::string& tree) {
  // The phase alone is not enough: files edited after the caller saw the tree could still be ready
  // to finalize, but with another tree id.
  return state.phase == Phase::kReadyToFinalize && state.resolution_tree_sha == tree;
}

// Puts the source branch back on the reviewed head, then git's merge
// record, only while the worktree is still on that branch at that head.
GitOpError roll_back_finalization(const std::filesystem::path& worktree, const std::string& ref,
                                  const std::string& branch, const std::string& source_head,
                                  const std::string& merge_commit, const std::string& base_head,
                                  const std::filesystem::path& merge_head_path, const std::string& proof_text) {
  // The last argument is the value the ref must still have. If someone has committed on top of the
  // merge commit, git refuses and their commit stays on the branch. The caller has released its
  // checkout lock by now, as this update needs.
  auto back = run_git_text(worktree, {"update-ref", ref, source_head, merge_commit});
  std::string rollback = back.success ? "ok" : back.stderr_text;
  std::string restore;
  if (!back.success) {
    // With the branch still on the merge commit, a restored MERGE_HEAD would announce a merge that
    // is already in its history.
    restore = fmt::format("The source ref rollback failed; merge metadata was not restored. ({})", back.stderr_text);
  } else if (auto lock = acquire_checkout_identity_lock(worktree); !lock.has_value()) {
    restore = fmt::format("couldn't relock checkout for merge recovery: {} ({})", lock.error().message,
                          lock.error().raw);
  } else {
    // Read under the new lock, which lives to the end of this if chain, so the checkout stays put
    // between this check and the write of MERGE_HEAD.
    const bool attached = require_attached_session_branch(worktree, branch).has_value();
    const auto head = resolve_head_commit(worktree);
    if (attached && head.has_value() && *head == source_head) {
      auto restored = restore_merge_head_file(merge_head_path, base_head);
      restore = restored.has_value() ? "ok" : restored.error();
    } else {
      restore = "checkout identity changed; merge metadata was not restored";
    }
  }
  // Both steps must report "ok" before the user is told that things were restored; a branch moved
  // back without its merge record counts as a partial recovery.
  const bool whole = rollback == "ok" && restore == "ok";
  return unknown_git_failure(
      whole ? "The merge resolution did not pass its final proof, so the source branch and active merge were restored. "
              "The base branch was not changed."
            : "The merge resolution did not pass its final proof and could not be fully restored. The base branch was "
              "not changed.",
      fmt::format("{}; rollback: {}; restore: {}", proof_text, rollback, restore));
}

}  // namespace merge_resolution_detail

Result<MergeResolutionState, GitOpError> prepare_merge_resolution_in_worktree(const std::filesystem::path& worktree,
                                                                              const MergeResolutionTarget& target) {
  using namespace merge_resolution_detail;
  QZ_TRY_VOID(require_work_tree(worktree));
  const std::string source_branch(trim_white_space(target.source_branch));
  const std::string base_branch(trim_white_space(target.base_branch));
  if (source_branch.empty() || base_branch.empty()) {
    return fail(build_git_failure(Kind::kInvalidName, "Both the source and base branch names are required."));
  }
  // From here to the merge every check can refuse before the merge is started, so a refusal needs
  // no clean-up.
  QZ_TRY_VOID(require_attached_session_branch(worktree, source_branch));
  QZ_TRY_VOID(ensure_no_merge_in_progress(worktree));
  QZ_TRY(const std::string source_head, verify_exact_object(worktree, "expected source HEAD", target.source_head, "commit"));
  QZ_TRY(const std::string base_head, verify_exact_object(worktree, "expected base HEAD", target.base_head, "commit"));
  QZ_TRY(const std::string head, resolve_head_commit(worktree));
  QZ_TRY(const std::string branch_tip, rev_parse_verify(worktree, source_branch));
  // HEAD and the named branch are compared separately: with A expected, HEAD at A and the branch
  // tip at B is refused as well.
  if (head != source_head || branch_tip != source_head) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The source branch changed before conflict resolution began.",
                                  fmt::format("expected {}, branch tip {}, worktree HEAD {}", source_head, branch_tip, head)));
  }
  QZ_TRY(const std::string base_tip, rev_parse_verify(worktree, base_branch));
  if (base_tip != base_head) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The base branch changed before conflict resolution began.",
                                  fmt::format("expected {}, found {}", base_head, base_tip)));
  }
  // Uncommitted changes must be ruled out before the merge, because git merge --abort cannot
  // always rebuild them.
  if (auto dirty = git_status_porcelain(worktree, RepositoryPrograms::kCheckoutFilters); !dirty.empty()) {
    return fail(build_git_failure(Kind::kDirtyTree, "The source worktree changed before conflict resolution began.", "",
                                  std::move(dirty)));
  }
  // Markers already committed on the source side would later look the same as conflicts left
  // unresolved by this merge.
  QZ_TRY(auto markers, check_no_conflict_markers(worktree, base_head, source_head));
  if (!markers.empty()) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The source branch already contains conflict markers. Repair it before merging.",
                                  "git diff --check found leftover conflict markers before merge preparation",
                                  std::move(markers)));
  }
  QZ_TRY(const bool base_contained, is_ancestor_commit(worktree, base_head, source_head));
  // A base already in the source history needs no merge; the state read at the end then describes
  // the checkout as it stands.
  if (!base_contained) {
    // --no-commit leaves the result open for inspection and keeps MERGE_HEAD. --no-ff is needed
    // with it: a source that is an ancestor of the base would otherwise be fast-forwarded, moving
    // the branch without a merge.
    auto merged = run_git_checkout_files(worktree, {"merge", "--no-ff", "--no-commit", base_head}, kGitLongLimit);
    if (!merged.success) {
      QZ_TRY(const auto unmerged, list_unmerged_paths(worktree));
      // A failed merge with unmerged paths is the expected conflict case and goes on to the state
      // read. Without such paths git failed for another reason, and that is an error.
      if (unmerged.empty()) {
        QZ_TRY(const bool recorded, merge_head_exists(worktree));
        // git merge --abort itself fails when no merge is recorded, as when git refused before
        // starting, so MERGE_HEAD is looked for first.
        if (recorded) {
          auto aborted = run_git_checkout_files(worktree, {"merge", "--abort"}, kGitLongLimit);
          if (!aborted.success) {
            return fail(unknown_git_failure(
                "The source merge failed and Git could not restore the worktree. The base branch was not changed.",
                fmt::format("merge: {}; abort: {}", merged.stderr_text, aborted.stderr_text)));
          }
        }
        return fail(unknown_git_failure(
            "Git could not prepare the base merge in the source worktree. The base branch was not changed.",
            merged.stderr_text));
      }
    }
    // Reached after a clean merge and after a conflicted one, since both may have written files to
    // the worktree.
    settle_index_after_filtered_write(worktree);
  }
  // The trimmed names and verified ids are passed on, not the caller's raw text.
  return read_merge_resolution_state(worktree, MergeResolutionTarget{.source_branch = source_branch,
                                                                      .source_head = source_head,
                                                                      .base_branch = base_branch,
                                                                      .base_head = base_head});
}

Result<MergeResolutionState, GitOpError> finalize_merge_resolution_in_worktree(
    const std::filesystem::path& worktree, const MergeResolutionFinalization& request) {
  using namespace merge_resolution_detail;
  QZ_TRY_VOID(require_work_tree(worktree));
  QZ_TRY(const std::string source_head, normalize_object_id("expected source HEAD", request.target.source_head));
  QZ_TRY(const std::string base_head, normalize_object_id("expected base HEAD", request.target.base_head));
  QZ_TRY(const std::string tree,
         verify_exact_object(worktree, "expected resolution tree", request.expected_resolution_tree, "tree"));
  const std::string message(trim_white_space(request.message));
  if (message.empty()) return fail(build_git_failure(Kind::kInvalidName, "A merge resolution message is required."));
  // Normalized once, so that the state reads, the commit's parents and the ref updates below work
  // with the same ids.
  const MergeResolutionTarget target{.source_branch = request.target.source_branch,
                                     .source_head = source_head,
                                     .base_branch = request.target.base_branch,
                                     .base_head = base_head};

  QZ_TRY(MergeResolutionState first, read_merge_resolution_state(worktree, target));
  // A merge that is already done is a success, so repeating a finished request returns its state
  // and creates no second commit.
  if (first.phase == Phase::kCompletedByAgent || first.phase == Phase::kAlreadyIntegrated) return first;
  if (!ready_with_tree(first, tree)) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The merge resolution changed before it could be finalized. Inspect the current "
                                  "conflicts and try again.",
                                  describe_phase_mismatch(first, tree),
                                  first.conflicted_files.empty() ? first.marker_files : first.conflicted_files));
  }
  // commit-tree only writes an object: no branch moves, and neither the index nor the worktree is
  // touched. A refusal before update-ref therefore leaves nothing but an unreferenced commit. The
  // source comes first, so first-parent history follows the source branch.
  auto created = run_git_text(worktree, {"commit-tree", tree, "-p", source_head, "-p", base_head, "-m", message});
  if (!created.success || created.stdout_text.empty()) {
    return fail(unknown_git_failure("Git could not create the verified merge resolution commit.", created.stderr_text));
  }
  const std::string commit = lower_object_id(created.stdout_text);
  const auto listed = git_stdout_trimmed(worktree, {"rev-list", "--parents", "-n", "1", commit});
  const auto parents = listed ? std::optional(parse_commit_parents(*listed)) : std::nullopt;
  auto commit_tree = git_stdout_trimmed(worktree, {"rev-parse", "--verify", commit + "^{tree}"});
  if (commit_tree) commit_tree = lower_object_id(*commit_tree);
  // The order of parents counts: base before source is refused. A failed git query leaves an empty
  // optional, which equals neither expected value and is refused too.
  if (parents != std::vector<std::string>{source_head, base_head} || commit_tree != tree) {
    return fail(unknown_git_failure("The merge resolution commit did not match the verified parents and tree.",
                                    fmt::format("parents={}, tree={}", debug_optional_list(parents),
                                                debug_optional(commit_tree))));
  }

  const std::string branch(trim_white_space(request.target.source_branch));
  const std::string ref = "refs/heads/" + branch;
  {
    QZ_TRY(CheckoutIdentityLock boundary, acquire_checkout_identity_lock(worktree));
    // The state is read again under the lock, because files or branches may have changed while the
    // commit was being built. The lock ends with this block, before the ref is moved.
    QZ_TRY(MergeResolutionState second, read_merge_resolution_state(worktree, target));
    if (!ready_with_tree(second, tree)) {
      std::vector<std::string> files = second.conflicted_files;
      // Conflicted files explain the refusal best; marker and dirty files are listed together only
      // when there are none.
      if (files.empty()) {
        files = second.marker_files;
        files.insert(files.end(), second.dirty_files.begin(), second.dirty_files.end());
      }
      return fail(build_git_failure(Kind::kBranchMismatch,
                                    "The merge resolution changed at its final commit boundary. The base branch was "
                                    "not changed.",
                                    describe_phase_mismatch(second, tree), std::move(files)));
    }
  }
  // git refuses to move the checked-out branch while HEAD.lock exists.
  auto moved = run_git_text(worktree, {"update-ref", ref, commit, source_head});
  // The update names source_head as the old value, so a branch moved in the gap after the lock was
  // released makes git refuse instead of losing that move.
  if (!moved.success) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source branch moved while the verified resolution was being finalized.",
                                  moved.stderr_text));
  }

  // Held in an optional so that reset() can release it early, before a ref update that has to undo
  // the move.
  std::optional<CheckoutIdentityLock> lock;
  {
    QZ_TRY(CheckoutIdentityLock taken, acquire_checkout_identity_lock(worktree));
    lock.emplace(std::move(taken));
  }
  // Done after the branch has moved: while the update could still fail, the merge record had to
  // stay for another try.
  auto cleared = clear_completed_merge_head(worktree, base_head);
  if (!cleared.has_value()) {
    // Released first, since git could not move the checked-out branch back under the lock.
    // MERGE_HEAD needs no restoring here, as the clearing reported failure.
    lock.reset();
    const auto& error = cleared.error();
    auto back = run_git_text(worktree, {"update-ref", ref, source_head, commit});
    if (back.success) {
      return fail(unknown_git_failure(
          "The completed merge metadata could not be cleared, so the source branch was restored. The base branch was "
          "not changed.",
          fmt::format("{} ({})", error.message, error.raw)));
    }
    return fail(unknown_git_failure(
        "The merge resolution commit was created, but its metadata could not be cleared and its source ref could not "
        "be restored. The base branch was not changed.",
        fmt::format("{} ({}); rollback: {}", error.message, error.raw, back.stderr_text)));
  }
  // Read while the lock is still held, then released: a rollback has to move the ref and takes a
  // lock of its own.
  auto final_state = read_merge_resolution_state(worktree, target);
  lock.reset();
  // With the new commit on the branch and MERGE_HEAD gone, the state must read as completed.
  // Another phase, or a failed read, leads to the rollback.
  if (final_state.has_value() && final_state->phase == Phase::kCompletedByAgent) return std::move(*final_state);
  const std::string proof_text =
      final_state.has_value()
          ? fmt::format("final phase {}", capitalized_phase(final_state->phase))
          : fmt::format("proof error: {} ({})", final_state.error().message, final_state.error().raw);
  // The path returned by the clearing tells the rollback where to write MERGE_HEAD again.
  return fail(roll_back_finalization(worktree, ref, branch, source_head, commit, base_head, *cleared, proof_text));
}

}  // namespace qz::git
