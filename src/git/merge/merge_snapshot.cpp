/*
 * Records a checkout as four values (HEAD, branch, index tree and working-tree tree) and later
 * proves equality by reading them again. capture_merge_snapshot must run before the merge, since
 * its result is what the other two functions compare against. restore_failed_merge tries the proof
 * first, then an abort, then a reset, and lets the proof, not git's exit code, decide whether each
 * step worked.
 */
#include "git/merge/merge_snapshot.hpp"

#include <fmt/format.h>

#include "core/text_debug.hpp"
#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace merge_snapshot_detail {

// Empty on a detached HEAD. Two empty values compare equal, so a checkout detached before and
// after still matches on this field.
std::optional<std::string> read_branch(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

// "add -A" takes in modified, deleted and untracked files, so one tree id stands for them all.
// Ignored files that are not tracked stay out of it, and a change to them goes unnoticed by the
// proof.
std::optional<std::string> read_worktree_tree(const std::filesystem::path& folder) {
  return write_head_tree_index(folder, {"add", "-A"});
}

}  // namespace merge_snapshot_detail

Result<MergeSnapshot, GitOpError> capture_merge_snapshot(const std::filesystem::path& folder) {
  using namespace merge_snapshot_detail;
  auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!head) {
    return fail(build_git_failure(GitOpErrorKind::kNoCommits, "The destination has no commit to merge into.",
                                  "HEAD did not resolve before merge"));
  }
  // write-tree refuses an index with unmerged entries, so a destination already in conflict cannot
  // be captured. It stores a tree object but moves no ref and changes no file.
  auto index_tree = git_stdout_trimmed(folder, {"write-tree"});
  if (!index_tree) {
    return fail(unknown_git_failure("Couldn't capture the destination index before merging.",
                                    "git write-tree failed before merge"));
  }
  auto worktree_tree = read_worktree_tree(folder);
  if (!worktree_tree) {
    return fail(unknown_git_failure("Couldn't capture the destination files before merging.",
                                    "isolated working-tree snapshot failed before merge"));
  }
  return MergeSnapshot{.head_sha = std::move(*head),
                       .index_tree = std::move(*index_tree),
                       .worktree_tree = std::move(*worktree_tree),
                       .branch = read_branch(folder)};
}

Result<void, std::string> prove_exact_destination(const std::filesystem::path& folder, const MergeSnapshot& snapshot) {
  using namespace merge_snapshot_detail;
  // The values are read before any of them is judged, so that the mismatch text can show all of
  // them side by side.
  const auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  const auto branch = read_branch(folder);
  const auto index_tree = git_stdout_trimmed(folder, {"write-tree"});
  const auto worktree_tree = read_worktree_tree(folder);
  auto merge_pending = merge_head_exists(folder);
  if (!merge_pending.has_value()) return fail("MERGE_HEAD inspection failed: " + merge_pending.error().raw);
  auto unmerged = list_unmerged_paths(folder);
  if (!unmerged.has_value()) return fail("unmerged-index inspection failed: " + unmerged.error().raw);
  // An empty optional never equals a string, so a HEAD, index or working tree that could not be
  // read counts as a mismatch, not as a match. Equal ids alone are not enough: a pending merge can
  // have the same trees as the snapshot and still turn the next commit into a merge commit.
  const bool exact = head == snapshot.head_sha && branch == snapshot.branch && index_tree == snapshot.index_tree &&
                     worktree_tree == snapshot.worktree_tree && !*merge_pending && unmerged->empty();
  if (exact) return {};
  return fail(fmt::format(
      "expected branch {}, HEAD {}, index {}, worktree {}; found branch {}, HEAD {}, index {}, worktree {}, "
      "MERGE_HEAD={}, unmerged={}",
      debug_optional(snapshot.branch), snapshot.head_sha, snapshot.index_tree, snapshot.worktree_tree,
      debug_optional(branch), debug_optional(head), debug_optional(index_tree), debug_optional(worktree_tree),
      *merge_pending, debug_list(*unmerged)));
}

Result<std::string, std::string> restore_failed_merge(const std::filesystem::path& folder,
                                                      const MergeSnapshot& snapshot) {
  using namespace merge_snapshot_detail;
  // Covers a merge that git refused at the start; with nothing changed, neither abort nor reset is
  // run.
  if (prove_exact_destination(folder, snapshot).has_value()) {
    return std::string("merge failed before changing the destination");
  }
  // The outcome is kept only for the final report. An abort may fail because no merge is pending,
  // and the reset below still gets its turn.
  const auto abort = run_git_text_with_limit(folder, {"merge", "--abort"}, kGitLongLimit);
  if (prove_exact_destination(folder, snapshot).has_value()) {
    return std::string("git merge --abort restored the exact destination");
  }
  // A reset is only safe while the checkout is still the one the snapshot
  // describes: on another branch or commit it would move the wrong ref.
  const auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  const auto branch = read_branch(folder);
  GitTextOutput reset;
  if (head != snapshot.head_sha || branch != snapshot.branch) {
    reset.stderr_text = fmt::format("reset refused because checkout identity moved to branch {}, HEAD {}",
                                    debug_optional(branch), debug_optional(head));
  } else {
    // --merge resets the index but gives up rather than overwrite a file whose unstaged changes
    // collide with the reset, which --hard would discard.
    reset = run_git_text_with_limit(folder, {"reset", "--merge", snapshot.head_sha}, kGitLongLimit);
  }
  // Runs even when the reset was refused, so the failure text always ends with the state actually
  // found.
  auto proof = prove_exact_destination(folder, snapshot);
  if (proof.has_value()) return std::string("git reset --merge restored the exact destination");
  return fail(fmt::format("abort ok={}: {}; reset ok={}: {}; restoration proof: {}", abort.success, abort.stderr_text,
                          reset.success, reset.stderr_text, proof.error()));
}

}  // namespace qz::git
