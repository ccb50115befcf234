/*
 * Commits every change in the working tree after writing that state as a tree and scanning it for
 * newly added conflict markers. With a HEAD, the tree goes to save_reviewed_source_checkpoint
 * together with the HEAD, branch and index identity read here. Without one, commit_first stages
 * everything and runs a normal git commit, comparing trees before and after it. The scan runs
 * beside the later checks, and each route takes its answer before it commits or reports a later
 * refusal.
 */
#include "git/commit_all/commit_all_changes.hpp"

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/runtime/run_beside.hpp"
#include "core/white_space.hpp"
#include "git/changes/state_proof.hpp"
#include "git/checkpoint/checkout_facts.hpp"
#include "git/checkpoint/reviewed_checkpoint.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/exclusive_temp_file.hpp"
#include "git/index/index_lock.hpp"
#include "git/index/index_tree.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/snapshot/private_temp_folder.hpp"

namespace qz::git {
namespace commit_all_changes_detail {

using Kind = GitOpErrorKind;

// branch is the short name, or null when HEAD is detached.
std::string commit_result_message(const std::optional<std::string>& branch) {
  return branch ? fmt::format("Committed on \"{}\". Nothing was merged.", *branch)
                : "Committed on the current checkout. Nothing was merged.";
}

// Keeps a missing value distinct from an empty one in the raw text: None against Some("").
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

// The first commit: stage everything, prove the staged tree is the
// snapshot, commit, prove the commit's tree. The earlier index tree comes
// back on every failure before the commit exists.
Result<GitOpResult, GitOpError> commit_first(const std::filesystem::path& folder, const std::string& message,
                                             const std::string& snapshot) {
  // Stores the current index as a tree object so that read-tree can bring it back. With nothing
  // staged this is the empty tree. Git refuses to write a tree from an index with unmerged
  // entries, and then nothing has been touched yet.
  auto earlier = git_stdout_trimmed(folder, {"write-tree"});
  if (!earlier) {
    return fail(unknown_git_failure("Couldn't verify the root-commit index. Nothing was staged, committed, or merged.", ""));
  }
  // The result is an error, not a success flag: nullopt means the index was restored, otherwise it
  // holds git's error text.
  const auto restore = [&]() -> std::optional<std::string> {
    auto run = run_git_text(folder, {"read-tree", *earlier});
    if (run.success) return std::nullopt;
    return run.stderr_text;
  };
  // Restores first and then builds the failure, so a failed restore is added to the original
  // error: "E" becomes "E; failed to restore original index: R".
  const auto failed_with_restore = [&](Kind kind, const char* text, const std::string& error) {
    auto restored = restore();
    return build_git_failure(kind, text, restored ? fmt::format("{}; failed to restore original index: {}", error, *restored)
                                                  : error);
  };
  auto staged = run_git_checkout_files(folder, {"add", "-A"}, kGitLongLimit);
  if (!staged.success) {
    // The text about a leftover lock is built before the restore runs, because arguments are
    // evaluated before the call.
    return fail(failed_with_restore(Kind::kUnknown, "Couldn't stage your changes for commit. Nothing was committed or merged.",
                                    with_leftover_index_lock(folder, staged)));
  }
  auto staged_tree = git_stdout_trimmed(folder, {"write-tree"});
  if (staged_tree) *staged_tree = lower_object_id(*staged_tree);
  // A failed write-tree leaves staged_tree empty, which also differs from the snapshot and is
  // shown as "None". A file edited between the snapshot and git add gives another tree id and ends
  // here as well.
  if (staged_tree != snapshot) {
    auto restored = restore();
    return fail(build_git_failure(
        Kind::kDirtyTree, "The project files changed while the root commit was being staged. Nothing was committed or merged.",
        fmt::format("expected tree {}, found {}; index restore: {}", snapshot, debug_optional(staged_tree),
                    restored.value_or("ok"))));
  }
  // The first commit is the user's own `git commit`, so their hooks run,
  // within the ten seconds of a local git run; a hook that changes what is
  // committed fails the tree proof below.
  auto committed = run_git_user_write(folder, {"commit", "-m", message}, kGitReadLimit);
  if (!committed.success) {
    return fail(failed_with_restore(Kind::kUnknown, "Couldn't create the commit. Nothing was merged.",
                                    with_leftover_index_lock(folder, committed)));
  }
  // Read from the commit rather than the index, since a hook may have staged more files after the
  // check above.
  auto tree = git_stdout_trimmed(folder, {"rev-parse", "HEAD^{tree}"});
  if (tree) *tree = lower_object_id(*tree);
  // From here on the commit exists, so the index is not put back and the message says that the
  // commit was created.
  if (tree != snapshot) {
    return fail(unknown_git_failure("The root commit was created, but its exact tree proof failed. Nothing was merged.",
                                    fmt::format("expected {}, found {}", snapshot, debug_optional(tree))));
  }
  auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  // A root commit has no parent to return to, hence the empty prev_sha and undoable set to false.
  return GitOpResult{.message = commit_result_message(branch),
                     .undo = UndoToken{.op = "commit",
                                       .prev_branch = branch,
                                       .prev_sha = "",
                                       .branch_name = std::nullopt,
                                       .undoable = false,
                                       .expected_branch = branch,
                                       .expected_sha = head,
                                       .branch_sha = std::nullopt},
                     .new_sha = head,
                     .branch = branch};
}

}  // namespace commit_all_changes_detail

// Gives the marker scan something to compare a first commit with. Asking git for the empty tree,
// rather than using a fixed id, gives the right id for the repository's object format. The work
// happens in a separate index file, so the user's index is not touched.
Result<std::string, GitOpError> prepare_empty_tree_baseline(const std::filesystem::path& folder) {
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) {
    return fail(unknown_git_failure("Couldn't prepare the empty-tree safety baseline. Nothing was committed.", temp.error()));
  }
  // The fresh UUID keeps two runs at the same time from sharing one index file.
  const auto index = *temp / fmt::format("quillarbor-empty-{}.index", ids::new_uuid_v4());
  const RemoveOnExit remove_index(index);
  auto emptied = run_git_with_index_file(folder, index, {"read-tree", "--empty"});
  // An empty result carries its own error text; a run that ended with a nonzero exit is described
  // from git's output.
  if (!emptied.has_value() || emptied->exit_code != 0) {
    return fail(unknown_git_failure("Couldn't prepare the empty-tree safety baseline. Nothing was committed.",
                                    emptied.has_value() ? git_failure_text(*emptied, "") : emptied.error()));
  }
  auto tree = write_tree_from_index_file(folder, index);
  // An empty id is refused too, since it would otherwise reach the scan as its base.
  if (!tree.has_value() || tree->empty()) {
    return fail(unknown_git_failure("Couldn't verify the empty-tree safety baseline. Nothing was committed.",
                                    tree.has_value() ? "" : tree.error()));
  }
  return lower_object_id(*tree);
}

// Refusals come in a fixed order: no repository, merge in progress, empty note, nothing changed,
// conflict markers, detached HEAD, unreadable or unmerged index. A new check has to be placed with
// that order in mind.
Result<GitOpResult, GitOpError> commit_all_changes(const std::filesystem::path& folder, const std::string& message) {
  using namespace commit_all_changes_detail;
  // The layout once, then one status run for the merge state, whether
  // anything changed, HEAD, the branch and the snapshot of the working tree.
  const auto layout = discover_work_tree(folder);
  if (!layout) return fail(build_git_failure(Kind::kNotARepo, "This folder is not a Git repository."));
  QZ_TRY(CheckoutFacts facts, read_checkout_facts(*layout, folder, false));
  // The flag only decides whether to ask; the refusal itself comes from the call, and if the call
  // succeeds the commit goes on.
  if (facts.merging) QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
  const std::string note(trim_white_space(message));
  if (note.empty()) return fail(build_git_failure(Kind::kInvalidName, "Add a short note about what you changed."));
  if (facts.changes.empty()) return fail(build_git_failure(Kind::kNothingToCommit, "There's nothing new to commit."));
  const auto& head = facts.head;
  // The old side of the marker scan: the HEAD commit, or the empty tree when there is none, so
  // that everything in a first commit counts as added.
  std::string base;
  if (head) {
    base = *head;
  } else {
    QZ_TRY(base, prepare_empty_tree_baseline(folder));
  }
  // A failure is kept, not returned, because conflict markers and a detached HEAD are reported
  // first and a first commit does not use this value.
  auto index = read_marked_index_identity(folder, layout->index_file);
  // The tree the commit stores: a filtered file in its clean form.
  auto snapshot = write_worktree_tree(*layout, facts.status_output, std::nullopt, RepositoryPrograms::kCheckoutFilters);
  if (!snapshot) {
    return fail(unknown_git_failure("Couldn't verify the commit for conflict markers. Nothing was staged or committed.",
                                    "isolated working-tree snapshot failed"));
  }
  // Used three times: as the new side of the scan, as the tree the commit must have, and as the
  // value that commit_first compares with lowered ids.
  const std::string tree = lower_object_id(*snapshot);
  // The scan for conflict markers runs beside the checks that follow it,
  // and with a HEAD beside the checkpoint's re-check under the lock; its
  // answer is taken before anything is written, and its refusal comes
  // first, as the scan does.
  auto scan = rt::run_beside([&] { return check_no_conflict_markers(folder, base, tree); });
  // Waits for the scan and turns its result into a go-ahead or a refusal. A scan that failed is
  // passed on as its own error, and found markers are returned with the refusal.
  const auto no_markers = [&scan]() -> Result<void, GitOpError> {
    QZ_TRY(auto markers, scan.get());
    if (markers.empty()) return {};
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The commit still contains newly added conflict markers. Resolve them before committing.",
                                  "isolated working-tree diff found leftover conflict markers", std::move(markers)));
  };
  // With no HEAD there is no commit to name as the expected parent, so this case can't use the
  // checkpoint path.
  if (!head) {
    QZ_TRY_VOID(no_markers());
    return commit_first(folder, note, tree);
  }

  const auto& branch = facts.branch;
  if (!branch) {
    QZ_TRY_VOID(no_markers());
    return fail(build_git_failure(Kind::kDetachedHead, "Switch to a branch before committing. Nothing was committed or merged."));
  }
  // An identity starting with "unmerged:" is not a tree id, so it can't serve as the expected
  // index tree.
  if (!index.has_value() || index->identity.starts_with("unmerged:")) {
    QZ_TRY_VOID(no_markers());
    return fail(unknown_git_failure("Couldn't verify the index before committing. Nothing was committed or merged.", ""));
  }
  // The scan is handed over as caller_check instead of being awaited here, so it can overlap with
  // the checkpoint's own re-checks. The lambda refers to the scan in this frame, which outlives
  // the call.
  QZ_TRY(auto result, save_reviewed_source_checkpoint({.worktree = folder,
                                                       .branch = *branch,
                                                       .expected_head = *head,
                                                       .expected_index_tree = lower_object_id(index->identity),
                                                       .expected_worktree_tree = tree,
                                                       .message = note,
                                                       .freshly_read = true,
                                                       .caller_check = no_markers}));
  // Replaces the checkpoint's message so that this path and a first commit on a branch report the
  // same wording.
  result.message = fmt::format("Committed on \"{}\". Nothing was merged.", *branch);
  return result;
}

}  // namespace qz::git
