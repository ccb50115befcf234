/*
 * Completes a handover merge whose base branch has already moved but whose checkout may have
 * stayed behind. It first shows from refs and objects that the base points at a merge with the
 * reviewed parents and a freshly computed tree. Then it takes the checkout lock, reads the refs
 * again, and moves index and files forward only if they match the previous base exactly. Any other
 * state is kept and reported. A separate boundary check covers the moment before the destination
 * moves, and both rely on the same listing of paths that differ from a commit.
 */
#include "git/handover/handover_merge_reconcile.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/guards/write_guards.hpp"
#include "git/handover/handover_helpers.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/merge/merge_tree.hpp"
#include "git/paths/path_listing.hpp"
#include "git/probes/branch_commit.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/output_lines.hpp"

namespace qz::git {
namespace handover_merge_reconcile_detail {

using Kind = GitOpErrorKind;

// Shared by the re-reads before and after locking, so a moved base is reported alike in both
// places.
GitOpError base_moved(const std::string& base, const std::string& merge_commit) {
  return build_git_failure(Kind::kBranchMismatch, "The base branch moved while the accepted merge was being reconciled.",
                           fmt::format("{} no longer points at {}", base, merge_commit));
}

}  // namespace handover_merge_reconcile_detail

// Differences are a result, not a failure: an empty list means files and commit agree, and the
// caller decides what a filled one means. An error means only that git could not answer. The index
// is not judged here, so a staged change whose file was put back goes unlisted.
Result<std::vector<std::string>, GitOpError> verify_base_checkout_clean(const std::filesystem::path& folder,
                                                                        const std::string& commit) {
  using namespace handover_merge_reconcile_detail;
  // The checkout's files as the user's git sees them: a file it wrote
  // through a smudge filter is not a change.
  const GitListing changed = run_git_listing(folder, {"diff", "--name-only", "--no-ext-diff", "-z", commit, "--"},
                                             RepositoryPrograms::kCheckoutFilters);
  if (!changed.success) {
    return fail(unknown_git_failure("Couldn't verify the base checkout before synchronizing the guarded merge.",
                                    changed.error_text));
  }
  // "git diff" does not mention untracked files, so they need a listing of their own. Ignored
  // files are left out and never make a checkout count as changed.
  const GitListing untracked = run_git_listing(folder, {"ls-files", "--others", "--exclude-standard", "-z", "--"});
  if (!untracked.success) {
    return fail(unknown_git_failure("Couldn't verify untracked files before synchronizing the guarded merge.",
                                    untracked.error_text));
  }
  auto paths = display_path_list(changed.bytes);
  for (auto& path : display_path_list(untracked.bytes)) paths.push_back(std::move(path));
  // Sorting and removing duplicates gives callers one stable list, whichever listing a path came
  // from.
  sort_unique_paths(paths);
  return paths;
}

// Takes no lock itself, so the answer holds only as long as the caller keeps refs and checkout
// from changing. Passing means both branches are at their expected commits and, if the destination
// is checked out here, its files match too.
Result<void, GitOpError> recheck_handover_merge_boundary(const std::filesystem::path& folder,
                                                         const std::string& destination_branch,
                                                         const std::string& expected_destination_head,
                                                         const std::string& source_branch,
                                                         const std::string& expected_source_tip) {
  QZ_TRY(const auto current, current_branch_name(folder));
  // An empty optional equals no name, so a checkout without a current branch counts as standing
  // elsewhere; then only the two refs are tested.
  const bool on_destination = current == destination_branch;
  if (on_destination) {
    QZ_TRY(const std::string head, resolve_head_commit(folder));
    if (head != expected_destination_head) {
      return fail(build_git_failure(GitOpErrorKind::kBranchMismatch,
                                    "The base checkout changed at the guarded merge boundary. The source worktree and "
                                    "branch were kept.",
                                    fmt::format("expected checkout HEAD {}", expected_destination_head)));
    }
  }
  // One error serves both refs, so its text does not tell which of them moved.
  const auto ref_moved = [] {
    return build_git_failure(GitOpErrorKind::kBranchMismatch,
                             "A branch moved at the guarded merge boundary. The competing state and source worktree "
                             "were kept.",
                             "source or destination ref changed while acquiring HEAD.lock");
  };
  QZ_TRY(const std::string destination, rev_parse_verify(folder, destination_branch));
  if (destination != expected_destination_head) return fail(ref_moved());
  QZ_TRY(const std::string source, rev_parse_verify(folder, source_branch));
  if (source != expected_source_tip) return fail(ref_moved());
  // With another branch checked out here, local edits do not concern the destination and do not
  // block the merge.
  if (on_destination) {
    QZ_TRY(auto dirty, verify_base_checkout_clean(folder, expected_destination_head));
    if (!dirty.empty()) {
      return fail(build_git_failure(GitOpErrorKind::kDirtyTree,
                                    "The base checkout changed at the guarded merge boundary. Save or discard those "
                                    "changes first.",
                                    "", std::move(dirty)));
    }
  }
  return {};
}

Result<HandoverMergeResult, GitOpError> reconcile_accepted_handover_merge(const std::filesystem::path& folder,
                                                                          const AcceptedHandoverMerge& merge) {
  using namespace handover_merge_reconcile_detail;
  QZ_TRY_VOID(require_work_tree(folder));
  const std::string source(trim_white_space(merge.source_branch));
  const std::string base(trim_white_space(merge.base_branch));
  if (source.empty() || base.empty()) {
    return fail(build_git_failure(Kind::kInvalidName, "Both the source and destination branch names are required."));
  }
  // Both ids are normalized before use, because every later comparison with git's answers is plain
  // text equality.
  QZ_TRY(const std::string tip, normalize_object_id("source tip", merge.source_tip));
  QZ_TRY(const std::string base_head, normalize_object_id("expected base HEAD", merge.expected_base_head));
  QZ_TRY(const std::string source_now, rev_parse_verify(folder, source));
  if (source_now != tip) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The source branch no longer matches the reviewed handover commit.",
                                  fmt::format("expected {}, found {}", tip, source_now)));
  }
  QZ_TRY(const std::string merged, rev_parse_verify(folder, base));
  // Separates a merge that never happened from a base that moved somewhere else; in the first case
  // there is nothing to recover.
  if (merged == base_head) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The guarded merge was not accepted; the base branch still points at its previous commit.",
                                  fmt::format("{} still points at {}", base, base_head)));
  }
  const auto listed = git_stdout_trimmed(folder, {"rev-list", "--parents", "-n", "1", merged});
  const auto parents = listed ? std::optional(parse_commit_parents(*listed)) : std::nullopt;
  // An empty optional never equals the vector, so a failed rev-list is refused as well. Order
  // counts: with base B and tip T only {B, T} passes, while a fast-forward, a squash or a merge
  // made the other way round does not.
  if (parents != std::vector<std::string>{base_head, tip}) {
    return fail(build_git_failure(
        Kind::kBranchMismatch,
        "The base branch moved, but not to the exact guarded handover merge. The competing state was kept.",
        fmt::format("expected parents {}, found {}", debug_list({base_head, tip}), debug_optional_list(parents))));
  }
  // Matching parents say nothing about contents, since a merge commit can carry any tree. Merging
  // the same two commits again gives the tree to hold it against.
  QZ_TRY(const std::string merged_tree, write_merge_tree(folder, {.source = tip, .destination = base_head}));
  auto tree = git_stdout_trimmed(folder, {"rev-parse", "--verify", merged + "^{tree}"});
  if (tree) tree = lower_object_id(*tree);
  if (tree != merged_tree) {
    return fail(build_git_failure(
        Kind::kBranchMismatch,
        "The base branch merge has different contents from the reviewed handover. The competing state was kept.",
        fmt::format("expected tree {}, found {}", merged_tree, debug_optional(tree))));
  }
  // Several git commands have run without the lock since the base was first read, so a move in
  // between is caught here, before locking.
  QZ_TRY(const std::string merged_again, rev_parse_verify(folder, base));
  if (merged_again != merged) return fail(base_moved(base, merged));
  QZ_TRY(const bool contains_tip, is_ancestor_commit(folder, tip, merged));
  if (!contains_tip) {
    return fail(build_git_failure(Kind::kUnmergedBranch,
                                  "The reconciled destination does not contain the reviewed source commit.",
                                  fmt::format("{} is not an ancestor of {}", tip, merged)));
  }
  auto old_tree = run_git_text(folder, {"rev-parse", "--verify", base_head + "^{tree}"});
  if (!old_tree.success || old_tree.stdout_text.empty()) {
    return fail(unknown_git_failure("Git could not verify the previous base tree during merge recovery.",
                                    old_tree.stderr_text));
  }
  // Needed further down to recognize a checkout left behind: its index still writes exactly this
  // tree.
  const std::string previous_tree = lower_object_id(old_tree.stdout_text);

  // The lock object stays in scope to the end of the function. What was read before it may be
  // outdated by now, which is why both branches are resolved once more.
  QZ_TRY(CheckoutIdentityLock lock, acquire_checkout_identity_lock(folder));
  QZ_TRY(const std::string source_locked, rev_parse_verify(folder, source));
  if (source_locked != tip) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The source branch moved while the accepted merge was being reconciled.",
                                  fmt::format("{} no longer points at {}", source, tip)));
  }
  QZ_TRY(const std::string base_locked, rev_parse_verify(folder, base));
  if (base_locked != merged) return fail(base_moved(base, merged));
  QZ_TRY(const auto checkout_branch, current_branch_name(folder));
  // The refs can be right while this folder holds another branch, or none. Its files then do not
  // belong to the base and must not be moved to the merge.
  if (checkout_branch != base) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The accepted merge is present, but this checkout no longer holds the expected base "
                                  "branch. No checkout files were changed.",
                                  fmt::format("expected checkout branch {}, found {}", debug_quote(base),
                                              debug_optional(checkout_branch))));
  }
  QZ_TRY(const std::string checkout_head, resolve_head_commit(folder));
  if (checkout_head != merged) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The base checkout no longer names the exact accepted merge. No checkout files were "
                                  "changed.",
                                  fmt::format("expected checkout HEAD {}", merged)));
  }

  QZ_TRY(auto against_merge, verify_base_checkout_clean(folder, merged));
  // Files and index are separate questions, and "write-tree" answers the second by naming the
  // index's tree. It fails on unmerged entries; index_is is then false for both trees, which leads
  // to the refusal below.
  auto index_tree = run_git_text(folder, {"write-tree"});
  const auto index_is = [&](const std::string& expected) {
    return index_tree.success && lower_object_id(index_tree.stdout_text) == expected;
  };
  // With previous tree A and merged tree B there are three outcomes. Files and index both at B
  // need no work, so a repeated call changes nothing; both at A are moved forward; a mixture, such
  // as files at B with the index still at A, is refused.
  if (!(against_merge.empty() && index_is(merged_tree))) {
    QZ_TRY(auto against_base, verify_base_checkout_clean(folder, base_head));
    // Both halves are required because the two-tree read-tree below rewrites files. One edited or
    // untracked file is enough to take the other path.
    if (against_base.empty() && index_is(previous_tree)) {
      // Exactly the stale base: move index and files from it to the merge.
      auto synced = run_git_checkout_files(folder, {"read-tree", "-m", "-u", base_head, merged}, kGitLongLimit);
      if (!synced.success) {
        return fail(unknown_git_failure(
            "The accepted merge is present, but its exact stale base checkout could not be synchronized. No source "
            "cleanup should run.",
            synced.stderr_text));
      }
      settle_index_after_filtered_write(folder);
    } else {
      // Reports the union of both comparisons. If the merge adds "n.md" and the user edited
      // "a.txt" on the old base, the list is "a.txt" and "n.md", although only the first is a
      // local change.
      for (auto& path : against_base) against_merge.push_back(std::move(path));
      sort_unique_paths(against_merge);
      return fail(build_git_failure(
          Kind::kDirtyTree,
          "The accepted merge is present, but the base checkout has additional changes. They were preserved; merge "
          "recovery did not rewrite the checkout.",
          index_tree.success ? fmt::format("index tree {}, expected old {} or merged {}", index_tree.stdout_text,
                                           previous_tree, merged_tree)
                             : index_tree.stderr_text,
          std::move(against_merge)));
    }
  }

  // Everything is read afresh on both successful paths, also when no synchronizing was needed,
  // because read-tree's exit status alone does not show that files, index, HEAD and branch now
  // agree.
  QZ_TRY(const auto final_branch, current_branch_name(folder));
  QZ_TRY(const std::string final_head, resolve_head_commit(folder));
  QZ_TRY(const std::string final_base, rev_parse_verify(folder, base));
  QZ_TRY(auto final_dirty, verify_base_checkout_clean(folder, merged));
  auto final_index = run_git_text(folder, {"write-tree"});
  // The index tree is compared only if write-tree succeeded; otherwise its error text takes the
  // tree's place in the message.
  const bool proven = final_branch == base && final_head == merged && final_base == merged && final_dirty.empty() &&
                      final_index.success && lower_object_id(final_index.stdout_text) == merged_tree;
  if (!proven) {
    return fail(build_git_failure(
        Kind::kUnknown,
        "The accepted merge could not prove a synchronized base checkout. No source cleanup should run.",
        fmt::format("branch={}, head={}, base={}, index={}, expected tree={}", debug_optional(final_branch), final_head,
                    final_base, final_index.success ? final_index.stdout_text : final_index.stderr_text, merged_tree),
        std::move(final_dirty)));
  }
  // Reached only with the checkout proven to be on the merge. The previous head is the caller's
  // expected commit, and the new one is the commit the base was found at.
  return HandoverMergeResult{
      .branch = base, .source_tip = tip, .previous_base_head = base_head, .post_merge_head = merged};
}

}  // namespace qz::git
