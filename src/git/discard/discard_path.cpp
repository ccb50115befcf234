/*
 * Describes what discarding a path would do and later carries it out. Both functions run the same
 * checks in the same order: work tree, path form, fresh state with its proof, then the path's
 * entry, where a conflict is refused first. The preview's proof, and for an untracked entry its
 * identity, come back in the request; the discard compares them with what it reads itself and
 * stops at the first mismatch.
 */
#include "git/discard/discard_path.hpp"

#include "git/changes/change_list.hpp"
#include "git/guards/write_guards.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

namespace {

GitOpError discard_conflicted(const std::string& path) {
  return build_git_failure(GitOpErrorKind::kMergeConflict, "Resolve or abort the merge before discarding this file.",
                           "", {path});
}

GitOpError discard_only_staged(const std::string& path) {
  return build_git_failure(GitOpErrorKind::kStalePreview, "Only unstaged working-tree changes can be discarded here.",
                           "", {path});
}

}  // namespace

Result<DiscardPathPreview, GitOpError> discard_git_path_preview(const std::filesystem::path& folder,
                                                                const std::string& path) {
  QZ_TRY_VOID(require_work_tree(folder));
  QZ_TRY_VOID(validate_change_path(path));
  QZ_TRY(GitChanges changes, capture_git_state_proof(folder));
  QZ_TRY(GitChangeEntry entry, find_change_entry(changes.files, path));
  if (entry.conflicted) return fail(discard_conflicted(path));
  if (entry.untracked) {
    // Taken for untracked entries only: the index holds no copy of them to restore from, so the
    // delete needs its own evidence of what was previewed.
    QZ_TRY(DiscardTargetIdentity identity, capture_discard_target(folder, path));
    return DiscardPathPreview{entry.path, true, std::move(changes.proof), std::move(identity)};
  }
  // With nothing unstaged, the file already equals its index version, and a restore from the index
  // would change nothing.
  if (!entry.unstaged) return fail(discard_only_staged(path));
  return DiscardPathPreview{entry.path, false, std::move(changes.proof), std::nullopt};
}

Result<GitOpResult, GitOpError> discard_git_path(const std::filesystem::path& folder, const DiscardRequest& request) {
  const std::string& path = request.path;
  // Taken before any state is read and held to the end of the function, so the comparison of the
  // proof and the change it permits fall under one reservation.
  QZ_TRY(auto reservation, reserve_repository(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  QZ_TRY_VOID(validate_change_path(path));
  QZ_TRY(GitChanges changes, capture_git_state_proof(folder));
  // A mismatch ends the call before the entry is even looked up, so nothing below acts on a state
  // other than the previewed one.
  QZ_TRY_VOID(ensure_proof_matches(request.expected_proof, changes.proof));
  QZ_TRY(GitChangeEntry entry, find_change_entry(changes.files, path));
  if (entry.conflicted) return fail(discard_conflicted(path));
  if (entry.untracked) {
    if (!request.confirmed_untracked_delete) {
      return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                    "Confirm that you want to permanently delete this untracked file.", "", {path}));
    }
    // A missing identity is refused and not captured afresh here, because a fresh one would match
    // whatever happens to be there now.
    if (!request.expected_target_identity) {
      return fail(build_git_failure(
          GitOpErrorKind::kStalePreview,
          "The exact untracked file identity is missing. Refresh Git and confirm the delete again.",
          "discard confirmation omitted expected_target_identity", {path}));
    }
    QZ_TRY_VOID(delete_confirmed_untracked(folder, path, *request.expected_target_identity));
  } else {
    if (!entry.unstaged) return fail(discard_only_staged(path));
    // --literal-pathspecs makes git take the path as a plain name, so discarding a file called
    // "*.txt" leaves the other text files alone.
    auto restored = run_git_text(folder, {"--literal-pathspecs", "restore", "--worktree", "--", path});
    if (!restored.success) {
      return fail(unknown_git_failure("Couldn't discard the selected working-tree changes.", restored.stderr_text));
    }
  }
  return finish_git_change(folder, "Discarded changes in " + path + ".");
}

}  // namespace qz::git
