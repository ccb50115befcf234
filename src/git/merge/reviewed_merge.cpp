/*
 * Runs a branch merge in the user's checkout after proving that the repository still matches what
 * the caller saw. merge_reviewed_branch checks in order the work tree, the branches, the reviewed
 * values, a clean status and the commit count, and only then takes a snapshot and starts git. The
 * snapshot serves both outcomes: merge_failure restores from it, and a successful merge puts its
 * head into the undo token. A refusal before the merge starts leaves nothing to roll back.
 */
#include "git/merge/reviewed_merge.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "core/white_space.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/merge/merge_snapshot.hpp"
#include "git/paths/path_listing.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace reviewed_merge_detail {

using Kind = GitOpErrorKind;

GitOpError source_gone(const std::string& source) {
  return build_git_failure(Kind::kBranchNotFound, fmt::format("Branch \"{}\" no longer exists.", source));
}

// Serves the three reviewed values that may be absent from a request; the argument tells in the
// detail text which one it was.
GitOpError refresh_preview(const char* missing) {
  return build_git_failure(Kind::kStalePreview, "Refresh the merge preview before merging.", missing);
}

// Lists paths still unmerged in the index. A failed listing gives an empty list, so merge_failure
// then depends on the pending merge alone to recognize a conflict.
std::vector<std::string> conflicted_paths(const std::filesystem::path& folder) {
  const GitListing listing = run_git_listing(folder, {"diff", "--name-only", "--diff-filter=U", "-z"});
  return listing.success ? display_path_list(listing.bytes) : std::vector<std::string>{};
}

// Conflicts stay for the conflict tools; any other failure goes back to
// the snapshot, and says so only with proof.
GitOpError merge_failure(const std::filesystem::path& folder, const std::string& source, const MergeSnapshot& snapshot,
                         const std::string& merge_error, bool restore_on_conflict) {
  // Both facts must be read before any restore, which would clear the unmerged entries and the
  // pending merge they come from.
  auto conflicts = conflicted_paths(folder);
  // A check that gives no answer counts as not pending, leaving the unmerged paths to decide.
  const bool pending = merge_head_exists(folder).value_or(false);
  if (restore_on_conflict && (pending || !conflicts.empty())) {
    auto restored = restore_failed_merge(folder, snapshot);
    if (restored.has_value()) {
      // Still reported as a conflict although nothing is left in progress, so the caller learns
      // which paths overlapped.
      return build_git_failure(
          Kind::kMergeConflict,
          fmt::format("Some changes of \"{}\" overlap the destination. The destination was restored; nothing was "
                      "committed.",
                      source),
          fmt::format("merge failed: {}; recovery: {}", merge_error, *restored), std::move(conflicts));
    }
    // Without proof of the restore the conflict kind is not used, since the state of the checkout
    // is then unknown; both errors go into the detail.
    return unknown_git_failure(
        "Git could not prove that the failed merge restored the destination. Do not commit; inspect the repository "
        "before continuing.",
        fmt::format("merge failed: {}; restoration failed: {}", merge_error, restored.error()));
  }
  // Reached with a conflict only when the request does not ask for a restore; the checkout is left
  // as git stopped it.
  if (pending || !conflicts.empty()) {
    // A merge can be pending without overlapping files, for example when a hook refuses the merge
    // commit.
    const char* message = conflicts.empty()
                              ? "Git paused before completing the merge. Review or abort the pending merge before "
                                "continuing."
                              : "Some changes overlap and need a careful merge.";
    return build_git_failure(Kind::kMergeConflict, message, merge_error, std::move(conflicts));
  }
  // No pending merge and no unmerged path: git failed in some other way, and the snapshot is
  // restored whatever restore_on_conflict says.
  auto restored = restore_failed_merge(folder, snapshot);
  if (restored.has_value()) {
    return unknown_git_failure(
        fmt::format("Couldn't bring in \"{}\". The destination was restored; nothing was committed.", source),
        fmt::format("merge failed: {}; recovery: {}", merge_error, *restored));
  }
  return unknown_git_failure(
      "Git could not prove that the failed merge restored the destination. Do not commit; inspect the repository "
      "before continuing.",
      fmt::format("merge failed: {}; restoration failed: {}", merge_error, restored.error()));
}

}  // namespace reviewed_merge_detail

// Counts commits reachable from source_tip but not from target_tip. With the source two commits
// ahead of the target the result is 2; with the source already contained it is 0, which
// merge_reviewed_branch treats as nothing to do.
Result<std::uint32_t, GitOpError> count_commits_to_merge(const std::filesystem::path& folder,
                                                         const std::string& target_tip, const std::string& source_tip) {
  auto counted = git_stdout_trimmed(folder, {"rev-list", "--count", target_tip + ".." + source_tip});
  std::uint32_t value = 0;
  if (counted) {
    const auto* end = counted->data() + counted->size();
    auto [last, error] = std::from_chars(counted->data(), end, value);
    // The number must fill the whole text and fit 32 bits: "12" passes, "12x" stops early, and
    // "4294967296" is out of range. An empty text is an error too, not zero.
    if (error == std::errc() && last == end) return value;
  }
  return fail(unknown_git_failure("Couldn't count the commits in this merge.", counted.value_or("")));
}

Result<GitOpResult, GitOpError> merge_reviewed_branch(const std::filesystem::path& folder,
                                                      const ReviewedMergeRequest& request) {
  using namespace reviewed_merge_detail;
  // Held until return, so the tips checked below, the snapshot and the merge belong to one locked
  // run. preview_branch_merge takes its lock from the same function.
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
  const std::string& source = request.source;
  const std::string source_ref = "refs/heads/" + source;
  if (!git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", source_ref})) return fail(source_gone(source));
  // symbolic-ref fails on a detached HEAD, which leaves no branch name to compare or to merge
  // into.
  auto current = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!current) {
    return fail(build_git_failure(Kind::kDetachedHead, "Switch the destination checkout to a branch before merging."));
  }
  // A missing reviewed value refuses the merge; it does not mean that its check may be skipped.
  if (!request.expected_target) return fail(refresh_preview("The reviewed destination branch was missing."));
  if (!request.expected_source_sha) return fail(refresh_preview("The reviewed source commit was missing."));
  if (!request.expected_target_sha) return fail(refresh_preview("The reviewed destination commit was missing."));
  // Compared before the tips, so that a switched checkout is reported by branch name and not as
  // new commits.
  if (*current != *request.expected_target) {
    return fail(build_git_failure(
        Kind::kStalePreview,
        fmt::format("The merge target changed to \"{}\" after the preview. Refresh and review the merge again.",
                    *current),
        fmt::format("expected target {}, found {}", *request.expected_target, *current)));
  }
  auto source_tip = git_stdout_trimmed(folder, {"rev-parse", source_ref});
  if (!source_tip) return fail(source_gone(source));
  auto target_tip = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!target_tip) {
    return fail(build_git_failure(Kind::kNoCommits, "The destination has no commit to merge into.",
                                  "HEAD did not resolve before merge"));
  }
  // Plain text comparison against the full ids that rev-parse prints, so an abbreviated id in the
  // request counts as stale even when it names the same commit.
  if (*source_tip != *request.expected_source_sha || *target_tip != *request.expected_target_sha) {
    return fail(build_git_failure(
        Kind::kStalePreview,
        "The source or destination received new commits after the preview. Refresh and review the merge again.",
        fmt::format("source expected {}, found {}; target expected {}, found {}", *request.expected_source_sha,
                    *source_tip, *request.expected_target_sha, *target_tip)));
  }
  if (auto dirty = git_status_porcelain(folder); !dirty.empty()) {
    return fail(build_git_failure(Kind::kDirtyTree,
                                  "Commit or discard the destination checkout's uncommitted files before merging.", "",
                                  std::move(dirty)));
  }
  QZ_TRY(const std::uint32_t commits, count_commits_to_merge(folder, *target_tip, *source_tip));
  // Returns before any snapshot or merge, and without an undo token, because no commit was made.
  if (commits == 0) {
    GitOpResult merged{.message = fmt::format("Branch \"{}\" is already merged into \"{}\".", source, *current),
                       .branch = *current};
    if (request.restore_on_conflict) merged.new_sha = *target_tip;
    return merged;
  }
  // Taken after the last refusal and before git may change anything, so a restore leads back to
  // the state just checked.
  QZ_TRY(const MergeSnapshot snapshot, capture_merge_snapshot(folder));

  std::vector<std::string> merge_args{"merge", "--no-ff"};
  if (request.message) {
    const std::string_view trimmed = trim_white_space(*request.message);
    // A blank message adds no "-m", since git would otherwise be given an empty text in place of
    // its default.
    if (!trimmed.empty()) {
      merge_args.emplace_back("-m");
      merge_args.emplace_back(trimmed);
    }
  }
  // The full ref name keeps a tag with the same short name from being merged instead of the
  // branch.
  merge_args.push_back(source_ref);
  // The user's merge hooks run; they and the rewrite of the checkout can
  // take longer than a read.
  const auto merged = run_git_command_text({.folder = folder,
                                            .args = std::move(merge_args),
                                            .on_started = request.on_merge_started,
                                            .repository_programs = RepositoryPrograms::kUsersWrite},
                                           kGitLongLimit);
  if (!merged.success) {
    return fail(merge_failure(folder, source, snapshot, merged.stderr_text, request.restore_on_conflict));
  }

  // Read again after the merge because the new commit's id is not known before it. From here on
  // the merge has happened, so a failed read does not turn the result into a failure.
  auto head_after = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  auto branch_after = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  // The token pairs the head before the merge, from the snapshot, with the head and branch found
  // after it.
  return GitOpResult{
      .message = branch_after ? fmt::format("Merged \"{}\" into \"{}\".", source, *branch_after)
                              : fmt::format("Merged \"{}\".", source),
      .undo = UndoToken{.op = "merge",
                        .prev_branch = branch_after,
                        .prev_sha = snapshot.head_sha,
                        .branch_name = std::nullopt,
                        .undoable = true,
                        .expected_branch = branch_after,
                        .expected_sha = head_after,
                        .branch_sha = std::nullopt},
      .new_sha = head_after,
      .branch = branch_after};
}

}  // namespace qz::git
