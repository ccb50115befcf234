/*
 * Merges one reviewed commit into a base branch, comparing the repository with the reviewed object
 * ids again at each stage. check_reviewed_inputs fills the MergeInputs that the later steps read;
 * then the merge commit is built, the boundary is checked without and with the checkout lock, and
 * update-ref moves the branch. After that the lock is taken again, a checkout on the base branch
 * is synchronized, and the result is proven before the lock is released. A failure before the move
 * leaves the branch where it was. After it, a lock that can't be taken, a dirty checkout or a
 * failed sync triggers a rollback attempt, while other failures leave the branch as it is.
 */
#include "git/handover/guarded_handover_merge.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/guards/write_guards.hpp"
#include "git/handover/checkout_identity.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/handover/handover_helpers.hpp"
#include "git/probes/branch_commit.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace guarded_handover_merge_detail {

using Kind = GitOpErrorKind;

// The request after trimming and id normalization. Both ids start empty and are filled by
// check_reviewed_inputs, which returns the struct only when they hold values. base_head has two
// uses: the value the base branch must have before the move, and the one a rollback puts back.
struct MergeInputs {
  std::string source;
  std::string tip = {};
  std::string base;
  std::string base_head = {};
};

// A reading of HEAD in the form the mismatch details use.
std::string debug_reading(const Result<std::string, GitOpError>& reading) {
  if (reading.has_value()) return "Ok(" + debug_quote(*reading) + ")";
  return fmt::format("Err(GitOpError {{ message: {}, raw: {} }})", debug_quote(reading.error().message),
                     debug_quote(reading.error().raw));
}

// False is an answer, not an error: with another branch checked out, the base branch can move
// without this checkout's HEAD or files being involved, so callers skip those steps.
Result<bool, GitOpError> on_base_branch(const std::filesystem::path& project, const std::string& base) {
  QZ_TRY(const auto current, current_branch_name(project));
  return current == base;
}

// Phase A: the inputs and the checkout as reviewed; nothing written.
Result<MergeInputs, GitOpError> check_reviewed_inputs(const std::filesystem::path& project,
                                                      const GuardedHandoverMergeRequest& request) {
  QZ_TRY_VOID(require_work_tree(project));
  MergeInputs in{.source = std::string(trim_white_space(request.source_branch)),
                 .base = std::string(trim_white_space(request.expected_base_branch))};
  // The names were trimmed above, so " main " is taken as "main" and a name of blanks alone counts
  // as missing.
  if (in.source.empty() || in.base.empty()) {
    return fail(build_git_failure(Kind::kInvalidName, "Both the source and destination branch names are required."));
  }
  // Ids are compared as plain strings from here on, so both requested ids are normalized before
  // the first comparison.
  QZ_TRY(in.tip, normalize_object_id("source tip", request.source_tip));
  QZ_TRY(in.base_head, normalize_object_id("expected base HEAD", request.expected_base_head));
  // This first phase insists that the base branch is checked out, and a detached HEAD already
  // fails in the call. The later phases accept a checkout that has since gone to another branch.
  QZ_TRY(const std::string checked_out, read_destination_branch(project));
  if (checked_out != in.base) {
    return fail(build_git_failure(
        Kind::kBranchMismatch, fmt::format("The merge destination moved from \"{}\" to \"{}\".", in.base, checked_out),
        fmt::format("expected branch {}, found {}", debug_quote(in.base), debug_quote(checked_out))));
  }
  QZ_TRY(const std::string head, resolve_head_commit(project));
  if (head != in.base_head) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The base branch changed before the guarded merge. The source worktree and branch "
                                  "were kept.",
                                  fmt::format("expected {}, found {}", in.base_head, head)));
  }
  // The source is given by name and by id. One more commit on the branch after the review makes
  // the name resolve to a different id, and the merge stops instead of taking in unreviewed work.
  QZ_TRY(const std::string source_now, rev_parse_verify(project, in.source));
  if (source_now != in.tip) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source branch changed after the handover was committed. Review it again before "
                                  "merging.",
                                  fmt::format("expected {}, found {}", in.tip, source_now)));
  }
  if (auto status = git_status_porcelain(project, RepositoryPrograms::kCheckoutFilters); !status.empty()) {
    return fail(build_git_failure(Kind::kDirtyTree,
                                  "The base checkout changed before the guarded merge. Save or discard those changes "
                                  "first.",
                                  "", std::move(status)));
  }
  // A clean status doesn't rule out a merge in progress: one whose result equals HEAD shows no
  // changed files, yet MERGE_HEAD exists.
  QZ_TRY(const bool merging, merge_head_exists(project));
  if (merging) {
    return fail(build_git_failure(Kind::kMergeConflict, "Another merge is already in progress on the base checkout.",
                                  "MERGE_HEAD exists before Merge & Handover"));
  }
  // Marker lines that were committed are ordinary text to git and would merge without any
  // conflict, so they are looked for between the two reviewed commits.
  QZ_TRY(auto markers, check_no_conflict_markers(project, in.base_head, in.tip));
  if (!markers.empty()) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The source branch still contains conflict markers. The base branch was not changed.",
                                  "git diff --check found leftover conflict markers in the reviewed source",
                                  std::move(markers)));
  }
  return in;
}

// Phase C: the refs and the checkout once more before the lock is taken.
Result<void, GitOpError> check_boundary_unlocked(const std::filesystem::path& project, const MergeInputs& in) {
  // One answer decides both checkout checks in this function, the one on HEAD here and the one on
  // the files at the end.
  QZ_TRY(const bool on_base, on_base_branch(project, in.base));
  if (on_base) {
    if (auto head = resolve_head_commit(project); !head.has_value() || *head != in.base_head) {
      return fail(build_git_failure(Kind::kBranchMismatch,
                                    "The base branch changed at the guarded merge boundary. The source worktree and "
                                    "branch were kept.",
                                    fmt::format("expected checkout HEAD {}, found {}", in.base_head,
                                                debug_reading(resolve_head_commit(project)))));
    }
  }
  // Checked even when the checkout has left the base branch, because the branch itself is what the
  // merge moves.
  QZ_TRY(const std::string base_now, rev_parse_verify(project, in.base));
  if (base_now != in.base_head) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The base branch changed at the guarded merge boundary. The competing branch state "
                                  "was kept.",
                                  fmt::format("expected {}, found {}", in.base_head, base_now)));
  }
  QZ_TRY(const std::string source_now, rev_parse_verify(project, in.source));
  if (source_now != in.tip) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source branch changed at the guarded merge boundary. Review it again before "
                                  "merging.",
                                  fmt::format("expected {}, found {}", in.tip, source_now)));
  }
  // Edits matter only on the base branch, where the files are about to be brought to the merge. On
  // another branch this merge doesn't write them.
  if (on_base) {
    QZ_TRY(auto dirty, verify_base_checkout_clean(project, in.base_head));
    if (!dirty.empty()) {
      return fail(build_git_failure(Kind::kDirtyTree,
                                    "The base checkout changed at the guarded merge boundary. Save or discard those "
                                    "changes first.",
                                    "", std::move(dirty)));
    }
  }
  return {};
}

// Phase D: the same proof under the checkout identity lock, released at once.
Result<void, GitOpError> recheck_boundary_locked(const std::filesystem::path& project, const MergeInputs& in) {
  QZ_TRY(CheckoutIdentityLock lock, acquire_checkout_identity_lock(project));
  auto rechecked = recheck_handover_merge_boundary(project, in.base, in.base_head, in.source, in.tip);
  // Released before the recheck result is looked at, so a failed recheck gives up the lock as
  // well.
  auto released = release_checkout_identity_lock(std::move(lock));
  if (!rechecked.has_value()) {
    GitOpError error = std::move(rechecked.error());
    // The recheck error keeps its kind and comes first; a failed release is only appended to it.
    // If the recheck passed, the release result is returned instead, so a lock that couldn't be
    // released stops the merge before the branch moves.
    if (!released.has_value()) {
      error.message += " Its checkout lock also could not be released; no ref was changed.";
      error.raw += fmt::format("; lock release: {} ({})", released.error().message, released.error().raw);
    }
    return fail(std::move(error));
  }
  return released;
}

// The reverse compare-and-swap: back to the reviewed head only while the
// branch still names the merge. Git's error when it refused.
Result<void, std::string> roll_base_back(const std::filesystem::path& project, const MergeInputs& in,
                                         const std::string& merge_commit) {
  // The order is ref, new value, old value. If the forward move took the branch from A to M, this
  // asks for A on condition that it still names M. A commit made on top of M in the meantime makes
  // git refuse, and that commit stays on the branch.
  auto restored = run_git_text(project, {"update-ref", "refs/heads/" + in.base, in.base_head, merge_commit});
  if (!restored.success) return fail(std::move(restored.stderr_text));
  return {};
}

// Phase F, on the base branch: the checkout follows the moved branch.
Result<void, GitOpError> sync_base_checkout(const std::filesystem::path& project, const MergeInputs& in,
                                            const std::string& merge_commit, std::optional<CheckoutIdentityLock>& lock) {
  // On the base branch HEAD follows the moved ref, so it must name the merge commit by now. Any
  // other value means that something else moved, and the function returns without writing files or
  // ref.
  if (auto head = resolve_head_commit(project); !head.has_value() || *head != merge_commit) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The base checkout changed after the guarded ref update. No checkout synchronization "
                                  "or source cleanup was attempted.",
                                  fmt::format("expected checkout HEAD {}, found {}", merge_commit,
                                              debug_reading(resolve_head_commit(project)))));
  }
  // The files are still those of the old head.
  QZ_TRY(auto dirty, verify_base_checkout_clean(project, in.base_head));
  if (!dirty.empty()) {
    // The lock has to go before the rollback, because update-ref would be refused on the
    // checked-out branch while it is held. Both outcomes below return an error, so the caller
    // never reaches its own release with an empty optional.
    lock.reset();
    auto rolled = roll_base_back(project, in, merge_commit);
    // Index and files were not touched yet, so putting the ref back is enough: the checkout again
    // matches its branch except for the new edit.
    if (rolled.has_value()) {
      return fail(build_git_failure(Kind::kDirtyTree,
                                    "The base checkout changed while the merge was being synchronized. Every local "
                                    "edit was preserved and the base ref was restored.",
                                    "", std::move(dirty)));
    }
    return fail(build_git_failure(Kind::kUnknown,
                                  "The base ref was merged, but a concurrent checkout edit prevented synchronization "
                                  "and the ref could not be rolled back. No source cleanup was attempted.",
                                  rolled.error(), std::move(dirty)));
  }
  // The two-tree form updates only paths that differ between the old head and the merge, in the
  // index and, through -u, in the files. Git refuses when that would overwrite a local change, so
  // an edit made after the clean check fails this step rather than being lost.
  auto synced = run_git_checkout_files(project, {"read-tree", "-m", "-u", in.base_head, merge_commit}, kGitLongLimit);
  if (!synced.success) {
    // As above, the lock is dropped first so that the ref can be moved back.
    lock.reset();
    auto rolled = roll_base_back(project, in, merge_commit);
    if (rolled.has_value()) {
      return fail(unknown_git_failure(
          "The merge checkout could not be synchronized, so the base branch was restored. The source worktree and "
          "branch were kept.",
          synced.stderr_text));
    }
    return fail(unknown_git_failure(
        "The base ref was merged, but its checkout could not be synchronized or rolled back. No source cleanup was "
        "attempted.",
        fmt::format("sync error: {}; rollback error: {}", synced.stderr_text, rolled.error())));
  }
  settle_index_after_filtered_write(project);
  return {};
}

// Runs for either kind of checkout while the lock is held. It only reads: a failure here reports
// what was found and leaves the branch where it is.
Result<void, GitOpError> prove_merged(const std::filesystem::path& project, const MergeInputs& in,
                                      const HandoverMergeCommit& merge) {
  QZ_TRY(const std::string post_merge, rev_parse_verify(project, in.base));
  if (post_merge != merge.commit) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The base branch moved immediately after the guarded merge. No source cleanup was "
                                  "attempted.",
                                  fmt::format("expected {}, found {}", merge.commit, post_merge)));
  }
  // A tree that can't be read stays an empty optional, which compares unequal to merge.tree and so
  // fails like a wrong tree.
  auto tree = git_stdout_trimmed(project, {"rev-parse", post_merge + "^{tree}"});
  if (tree) tree = lower_object_id(*tree);
  if (tree != merge.tree) {
    return fail(unknown_git_failure(
        "The guarded merge commit no longer has the verified merge tree. No source cleanup was attempted.",
        fmt::format("expected tree {}, found {}", merge.tree, debug_optional(tree))));
  }
  // The right tree alone doesn't prove a merge, since a commit with the same files could lack the
  // source as a parent. The reviewed tip must be in the history too.
  QZ_TRY(const bool contains_tip, is_ancestor_commit(project, in.tip, post_merge));
  if (!contains_tip) {
    return fail(build_git_failure(Kind::kUnmergedBranch,
                                  "Git returned from merge, but the reviewed source commit is not in the destination "
                                  "history. No source cleanup was attempted.",
                                  fmt::format("{} is not an ancestor of {}", in.tip, post_merge)));
  }
  return {};
}

}  // namespace guarded_handover_merge_detail

Result<HandoverMergeResult, GitOpError> guarded_handover_merge(const std::filesystem::path& project,
                                                               const GuardedHandoverMergeRequest& request) {
  using namespace guarded_handover_merge_detail;
  QZ_TRY(const MergeInputs in, check_reviewed_inputs(project, request));
  // No branch names this commit yet. If a check below fails, it remains an unreferenced object and
  // nothing has to be undone.
  QZ_TRY(const HandoverMergeCommit merge, create_handover_merge_commit(project, in.source, in.tip, in.base, in.base_head));
  QZ_TRY_VOID(check_boundary_unlocked(project, in));
  QZ_TRY_VOID(recheck_boundary_locked(project, in));

  // The old value at the end covers the gap since the lock was released: git moves the branch only
  // if it still names the reviewed head. A commit that landed there in between makes this fail and
  // is kept.
  auto moved = run_git_text(project, {"update-ref", "refs/heads/" + in.base, merge.commit, in.base_head});
  if (!moved.success) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The base branch changed at the guarded merge boundary. The competing branch state "
                                  "was kept.",
                                  moved.stderr_text));
  }
  // The callback is empty by default, and calling an empty std::function would throw.
  if (request.after_ref_update) request.after_ref_update();

  auto relocked = acquire_checkout_identity_lock(project);
  if (!relocked.has_value()) {
    // No lock is held on this path, so the rollback can run at once. The raw text reports both
    // results, ending in "rollback: ok" when the branch was restored.
    auto rolled = roll_base_back(project, in, merge.commit);
    return fail(unknown_git_failure(
        rolled.has_value()
            ? "The checkout identity lock could not be acquired after the guarded ref update, so the base branch was "
              "restored. The source worktree and branch were kept."
            : "The base ref was merged, but its checkout identity lock could not be acquired and the ref could not be "
              "rolled back. No source cleanup was attempted.",
        fmt::format("lock: {} ({}); rollback: {}", relocked.error().message, relocked.error().raw,
                    rolled.has_value() ? std::string("ok") : rolled.error())));
  }
  // An optional, so that sync_base_checkout can give the lock up early, before its rollback.
  std::optional<CheckoutIdentityLock> lock(std::move(*relocked));
  // Asked again because the checkout could have switched branches while no lock was held. If it
  // did, its files don't belong to the base branch and are left alone.
  QZ_TRY(const bool on_base, on_base_branch(project, in.base));
  if (on_base) QZ_TRY_VOID(sync_base_checkout(project, in, merge.commit, lock));
  QZ_TRY_VOID(prove_merged(project, in, merge));
  // The lock is still present here, since sync_base_checkout empties the optional only on paths
  // that return an error. A failed release becomes the result of the call although the merge
  // stands.
  QZ_TRY_VOID(release_checkout_identity_lock(std::move(*lock)));
  return HandoverMergeResult{
      .branch = in.base, .source_tip = in.tip, .previous_base_head = in.base_head, .post_merge_head = merge.commit};
}

}  // namespace qz::git
