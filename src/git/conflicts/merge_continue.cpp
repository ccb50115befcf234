/*
 * Commits a fully resolved merge and then checks that the commit is the one that was reviewed.
 * continue_reviewed_merge verifies the proof under the lock, snapshots the index and merge files,
 * runs the commit with its hooks, and compares trees, parents and branch with the proof. A failed
 * commit or a mismatch leads to the snapshots being put back, after the branch has been moved back
 * if it had advanced. The snapshots must therefore be complete before the commit starts.
 */
#include "git/conflicts/merge_continue.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/conflicts/git_dir_snapshot.hpp"
#include "git/conflicts/merge_abort.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/index_lock.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace merge_continue_detail {

using Kind = GitOpErrorKind;

// Every reviewed merge head among the parents after the first; an empty
// list always passes.
bool merge_heads_among_parents(const std::vector<std::string>& merge_heads, const std::vector<std::string>& parents) {
  if (merge_heads.empty()) return true;
  // A commit with fewer than two parents isn't a merge, and the check also keeps the search below
  // from starting past the end of an empty list.
  if (parents.size() < 2) return false;
  return std::all_of(merge_heads.begin(), merge_heads.end(), [&](const std::string& head) {
    // The search skips the first parent, which is the branch's own side. With parents A, B, C the
    // heads C, B pass in either order, while a head A doesn't.
    return std::find(parents.begin() + 1, parents.end(), head) != parents.end();
  });
}

// Success gives empty text, so a failure detail ending in a bare "rollback: " means the rollback
// worked.
std::string rollback_text(const Result<void, std::string>& outcome) { return outcome.has_value() ? "" : outcome.error(); }

}  // namespace merge_continue_detail

// The "--" keeps a path that begins with a dash from being read as an option.
Result<void, GitOpError> mark_conflict_file_resolved(const std::filesystem::path& checkout, const std::string& path) {
  auto added = run_git_text(checkout, {"add", "--", path});
  if (!added.success) return fail(unknown_git_failure("Couldn't mark the file as resolved.", added.stderr_text));
  return {};
}

Result<GitOpResult, GitOpError> continue_reviewed_merge(const std::filesystem::path& checkout,
                                                        const MergeConflictProof& expected,
                                                        const std::optional<std::string>& message) {
  using namespace merge_continue_detail;
  auto reserved = lock_worktree_lifecycle(checkout);
  if (!reserved.has_value()) {
    return fail(unknown_git_failure("Couldn't safely reserve this repository for conflict resolution.",
                                    reserved.error()));
  }
  QZ_TRY(const MergeConflictState current, verify_merge_proof(checkout, expected));
  if (!current.conflicted_files.empty()) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "Resolve and stage every conflicted file before continuing the merge.",
                                  "unmerged index entries remain", current.conflicted_files));
  }
  // The proof has just matched the fresh state, so testing `expected` tests the present index too.
  // The marker takes the place of a tree id, and without an id the committed tree would have
  // nothing to be compared with.
  if (expected.state.index_tree_sha.starts_with("unmerged:")) {
    return fail(build_git_failure(Kind::kMergeConflict, "The resolved index is not ready to commit yet. Refresh Git.",
                                  "reviewed index proof still contains unmerged entries"));
  }
  // The reviewed commit is needed later as the first parent and as the rollback target, so its
  // absence has to stop the run before anything is committed.
  if (!expected.state.head_sha) {
    return fail(build_git_failure(Kind::kStalePreview, "The merge target no longer has a commit.",
                                  "missing reviewed HEAD"));
  }
  const std::string& reviewed_head = *expected.state.head_sha;
  std::vector<GitDirFileSnapshot> snapshots;
  // A snapshot that fails returns from here, while the merge is still untouched. Git removes the
  // merge files when the commit succeeds, so they can't be collected afterwards.
  for (const auto& name : pending_merge_file_names()) {
    QZ_TRY(GitDirFileSnapshot snapshot, snapshot_git_dir_file(checkout, name));
    snapshots.push_back(std::move(snapshot));
  }
  // Holds a reference to `snapshots`, so it may be called just while this function is running.
  const auto restore = [&] { return restore_git_dir_snapshots(snapshots); };

  // A message of nothing but white space counts as no message.
  const std::string trimmed = message ? std::string(trim_white_space(*message)) : std::string();
  // The editor command "true" exits successfully without changing anything, so git takes the
  // prepared merge message as it is. A plain commit with -m also finishes the merge while
  // MERGE_HEAD exists, so both forms record the merged commits as parents.
  const GitArgs commit_args = trimmed.empty() ? GitArgs{"-c", "core.editor=true", "merge", "--continue"}
                                              : GitArgs{"commit", "-m", trimmed};
  // The commit and the hooks it runs share the ten seconds of a local git
  // run; one stopped at that limit is handled as a commit that failed.
  auto committed = run_git_user_write(checkout, commit_args, kGitReadLimit);
  // Read before looking at the outcome, because a failed run may still have moved HEAD, for
  // instance when the limit struck in a hook that runs after the commit.
  const std::string new_head = git_stdout_trimmed(checkout, {"rev-parse", "HEAD"}).value_or("");

  if (!committed.success) {
    // A commit stopped at its limit may leave git's index.lock behind.
    const std::string git_error = with_leftover_index_lock(checkout, committed);
    // If HEAD still names the reviewed commit, or couldn't be read, putting the files back is
    // enough. Otherwise a commit was made, and the branch has to go back first or the restored
    // merge files would sit on top of it.
    auto restored = new_head.empty() || new_head == reviewed_head
                        ? restore()
                        : rollback_ref_to_reviewed_head(checkout, expected, new_head, restore);
    return fail(unknown_git_failure(
        restored.has_value() ? "Git couldn't finish the merge. Your reviewed index was restored."
                             : "Git couldn't finish the merge, and its exact index could not be restored. Review Git "
                               "before continuing.",
        git_error + "\nrestore: " + rollback_text(restored)));
  }

  // For this read and the next, a failure gives an empty string, which doesn't equal a reviewed
  // tree id, so it counts as a mismatch and not as acceptance.
  const std::string committed_tree = git_stdout_trimmed(checkout, {"rev-parse", "HEAD^{tree}"}).value_or("");
  const std::string working_tree = write_head_tree_index(checkout, {"add", "-A"}).value_or("");
  const auto parents = new_head.empty() ? std::vector<std::string>{} : read_commit_parents(checkout, new_head);
  // The first parent must be the reviewed commit: a commit placed on the branch before the merge
  // commit would show up here.
  const bool parents_reviewed = !parents.empty() && parents.front() == reviewed_head &&
                                merge_heads_among_parents(expected.merge_head_shas, parents);
  const auto branch = git_stdout_trimmed(checkout, {"symbolic-ref", "-q", "--short", "HEAD"});
  // The conditions cover different changes: a hook may alter the committed tree, the files on
  // disk, the branch or the parents while leaving the others as reviewed.
  const bool accepted = !new_head.empty() && committed_tree == expected.state.index_tree_sha &&
                        working_tree == expected.state.working_tree_sha && branch == expected.target_branch &&
                        parents_reviewed;
  if (accepted) {
    const auto branch_now = git_stdout_trimmed(checkout, {"symbolic-ref", "-q", "--short", "HEAD"});
    // The undo token pairs the commit to return to with the branch and commit expected at that
    // time.
    return GitOpResult{
        .message = "Merge completed with the reviewed resolutions.",
        .undo = UndoToken{.op = "merge",
                          .prev_branch = expected.target_branch,
                          .prev_sha = reviewed_head,
                          .branch_name = std::nullopt,
                          .undoable = true,
                          .expected_branch = branch_now,
                          .expected_sha = new_head,
                          .branch_sha = std::nullopt},
        .new_sha = new_head,
        .branch = branch_now,
    };
  }
  // If the branch itself is what changed, the rollback refuses and the snapshots aren't put back,
  // which leads to the second message.
  auto rolled_back = rollback_ref_to_reviewed_head(checkout, expected, new_head, restore);
  return fail(build_git_failure(
      Kind::kStalePreview,
      rolled_back.has_value()
          ? "A Git hook changed the reviewed merge. The commit was rolled back and the pending merge was restored for "
            "review."
          : "A Git hook changed the reviewed merge, and Quillarbor could not restore it completely. Inspect HEAD and "
            "Git before continuing.",
      fmt::format("reviewed tree: {}\ncommitted tree: {}\nreviewed working tree: {}\npost-commit working tree: "
                  "{}\nparents: {}\nrollback: {}",
                  expected.state.index_tree_sha, committed_tree, expected.state.working_tree_sha, working_tree,
                  debug_list(parents), rollback_text(rolled_back))));
}

}  // namespace qz::git
