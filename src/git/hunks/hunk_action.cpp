/*
 * Stages or unstages a single hunk that the user picked from a reviewed diff. The hunk is found
 * again in a freshly computed diff, applied to a private copy of the index, and published only
 * while the repository still equals the reviewed proof. After publication the result is compared
 * with that proof once more, and a mismatch goes through the rollback of the index. The order
 * matters: the proof is checked before the diff is used, before the snapshot, before publication
 * and after it, because each step in between leaves time for another program to change the
 * repository.
 */
#include "git/hunks/hunk_action.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

#include "core/kill_point/kill_point.hpp"
#include "git/changes/change_diff.hpp"
#include "git/changes/change_list.hpp"
#include "git/changes/diff_hunks.hpp"
#include "git/changes/git_change_diff.hpp"
#include "git/changes/git_changes.hpp"
#include "git/changes/hunk_eligibility.hpp"
#include "git/guards/write_guards.hpp"
#include "git/hunks/hunk_index_preparation.hpp"
#include "git/hunks/stable_capture.hpp"
#include "git/index/index_publication.hpp"
#include "git/index/index_snapshot.hpp"

namespace qz::git {
namespace hunk_action_detail {

// The text says that the earlier selection is back, so it is used only together with
// roll_back_published_index.
constexpr std::string_view kChangedWhileApplying =
    "The repository changed while the hunk was being applied. The previous staged-file selection was restored; "
    "refresh and review the diff again.";

// Checks the shape only. Both letter cases pass, but find_reviewed_hunk compares bytes, so an id
// that differs from the recomputed one in case alone is reported there as changed.
bool is_hex_hunk_id(const std::string& id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Keeps an absent HEAD apart from an empty text in the raw failure detail: None against Some("").
std::string debug_head(const std::optional<std::string>& head) {
  return head ? fmt::format("Some(\"{}\")", *head) : std::string("None");
}

GitOpError failure_for_path(GitOpErrorKind kind, std::string message, std::string raw, const std::string& path) {
  return build_git_failure(kind, std::move(message), std::move(raw), {path});
}

// The one hunk of the recomputed diff whose id is byte-equal to `hunk_id`.
Result<GitDiffHunk, GitOpError> find_reviewed_hunk(std::vector<GitDiffHunk> hunks, const std::string& hunk_id,
                                                   const std::string& path) {
  auto matches = [&](const GitDiffHunk& hunk) { return hunk.id == hunk_id; };
  // Counts all matches instead of taking the first: with two equal ids there is no telling which
  // hunk the user reviewed, so that case is refused like a missing one.
  const auto count = std::count_if(hunks.begin(), hunks.end(), matches);
  if (count == 0) {
    return fail(failure_for_path(GitOpErrorKind::kStalePreview,
                                 "That hunk changed after you reviewed it. Refresh the diff and try again.",
                                 "submitted hunk id is absent from the recomputed diff", path));
  }
  if (count > 1) {
    return fail(failure_for_path(GitOpErrorKind::kStalePreview,
                                 "That hunk identity is ambiguous. Refresh the diff before continuing.",
                                 "multiple recomputed hunks matched one submitted identity", path));
  }
  // The vector was passed by value, so the hunk can be moved out of it without copying its patch.
  return std::move(*std::find_if(hunks.begin(), hunks.end(), matches));
}

// A stable proof that still equals the reviewed one.
Result<void, GitOpError> require_reviewed_proof(const std::filesystem::path& repo, const GitStateProof& expected) {
  QZ_TRY(GitStateProof current, capture_stable_repository_proof(repo));
  if (!proof_matches(expected, current)) {
    return fail(build_git_failure(GitOpErrorKind::kStalePreview,
                                  "The working tree changed after it was reviewed. Refresh Git and try again."));
  }
  return {};
}

// The index reviewed by the user, with the hunk applied, built privately.
Result<PreparedIndex, GitOpError> prepare_reviewed_index(const std::filesystem::path& repo,
                                                         const IndexSnapshot& snapshot, const GitDiffHunk& hunk,
                                                         const GitStateProof& expected, bool stage,
                                                         const std::string& path) {
  // The last argument is true when unstaging: that hunk comes from the staged diff and is already
  // in the index, so it has to be taken out rather than added.
  auto prepared = prepare_hunk_index(repo, snapshot, hunk.patch, !stage);
  if (!prepared.has_value()) {
    return fail(failure_for_path(GitOpErrorKind::kUnknown,
                                 "Git couldn't safely prepare that hunk. The staged-file selection was not changed.",
                                 std::move(prepared).error(), path));
  }
  // The snapshot is taken after the proof check, so the index can change between the two.
  // Comparing the tree the snapshot was built on with the reviewed tree catches that; otherwise
  // the hunk would land on a selection the user never saw.
  if (prepared->base_tree != expected.index_tree_sha) {
    return fail(failure_for_path(
        GitOpErrorKind::kStalePreview,
        "The staged-file selection changed after you reviewed this hunk. Refresh Git and try again.",
        fmt::format("captured index tree {} did not match reviewed index tree {}", prepared->base_tree,
                    expected.index_tree_sha),
        path));
  }
  // Equal trees mean the patch had no effect; publishing would then report a staged hunk although
  // nothing moved.
  if (prepared->prepared_tree == prepared->base_tree) {
    return fail(failure_for_path(
        GitOpErrorKind::kUnknown,
        "Git prepared the hunk without changing the staged-file selection. Refresh Git and try again.",
        "the prepared index tree is identical to the captured index tree", path));
  }
  return std::move(*prepared);
}

// After publication: HEAD, the working tree and the published index must be
// exactly what was reviewed and prepared; otherwise the index goes back.
Result<void, GitOpError> verify_publication(const std::filesystem::path& repo, const IndexPublication& publication,
                                            const GitStateProof& expected) {
  // The new index is already in place from here on, so each failure below has to go through the
  // rollback instead of just returning its error.
  auto captured = capture_stable_head_and_worktree(repo);
  if (!captured.has_value()) {
    return fail(roll_back_published_index(
        publication, GitOpErrorKind::kUnknown,
        "The hunk was applied, but Quillarbor couldn't verify the result. The previous staged-file selection was "
        "restored.",
        captured.error().raw));
  }
  // Reads the tree of the published index, which the comparison below needs; a failure here counts
  // as a change made by someone else, hence the stale kind.
  auto published_tree = verify_published_index(publication, repo);
  if (!published_tree.has_value()) {
    return fail(roll_back_published_index(publication, GitOpErrorKind::kStalePreview,
                                          std::string(kChangedWhileApplying), std::move(published_tree).error()));
  }
  // HEAD and the working tree must equal the reviewed state, since staging a hunk touches neither.
  // The index is the one part meant to differ, so it is compared with the prepared tree and not
  // with the reviewed one.
  if (captured->head != expected.head_sha || captured->worktree_tree != expected.working_tree_sha ||
      *published_tree != publication.prepared_tree) {
    return fail(roll_back_published_index(
        publication, GitOpErrorKind::kStalePreview, std::string(kChangedWhileApplying),
        fmt::format("expected HEAD {}, worktree {}, and index {}; found HEAD {}, worktree {}, and index {}",
                    debug_head(expected.head_sha), expected.working_tree_sha, publication.prepared_tree,
                    debug_head(captured->head), captured->worktree_tree, *published_tree)));
  }
  return {};
}

}  // namespace hunk_action_detail

Result<GitOpResult, GitOpError> run_hunk_action(const std::filesystem::path& repo, const std::string& path,
                                                const std::string& hunk_id, const GitStateProof& expected_proof,
                                                bool stage) {
  using namespace hunk_action_detail;
  // Held to the end, on every path: released after the index lock.
  QZ_TRY(RepositoryReservation reservation, reserve_repository(repo));
  QZ_TRY_VOID(require_work_tree(repo));
  QZ_TRY_VOID(validate_change_path(path));
  // Refused before any diff is computed, so a malformed id gets its own message instead of the one
  // for a changed hunk.
  if (!is_hex_hunk_id(hunk_id)) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName,
                                  "That hunk identity is invalid. Refresh the diff and try again.",
                                  "hunk id must be a 64-character SHA-256 hex digest"));
  }
  QZ_TRY(GitChanges changes, capture_git_state_proof(repo));
  // Checked before the diff is loaded: a repository that has already moved on is reported as such,
  // not as a missing file or hunk.
  QZ_TRY_VOID(ensure_proof_matches(expected_proof, changes.proof));
  QZ_TRY(GitChangeEntry entry, find_change_entry(changes.files, path));

  // The hunk is looked up on the side it leaves: staging reads the unstaged diff, unstaging the
  // staged one. The area also goes into parse_diff_hunks, so it must be the side the user
  // reviewed.
  const GitChangeArea area = stage ? GitChangeArea::kUnstaged : GitChangeArea::kStaged;
  QZ_TRY(std::string diff, load_side_diff(repo, path, area, entry, changes.files));
  // A diff of exactly the limit still passes. The flag is only handed on; the eligibility check
  // decides and gives the reason shown to the user.
  const bool too_large = diff.size() > kChangeDiffLimit;
  if (auto reason = check_hunk_eligibility(repo, entry, area, diff, is_binary_diff(diff), too_large)) {
    return fail(failure_for_path(GitOpErrorKind::kInvalidName, std::move(*reason),
                                 "unsupported partial-index file shape", path));
  }
  auto hunks = parse_diff_hunks(area, path, diff);
  if (!hunks.has_value()) {
    return fail(failure_for_path(GitOpErrorKind::kInvalidName, std::move(hunks).error(),
                                 "unsupported or malformed unified diff", path));
  }
  QZ_TRY(GitDiffHunk hunk, find_reviewed_hunk(std::move(*hunks), hunk_id, path));

  // Repeated because loading and parsing the diff took time after the first check; the snapshot
  // that follows should start from the reviewed state.
  QZ_TRY_VOID(require_reviewed_proof(repo, expected_proof));
  QZ_TRY(IndexSnapshot snapshot, snapshot_git_index(repo));
  QZ_TRY(PreparedIndex prepared, prepare_reviewed_index(repo, snapshot, hunk, expected_proof, stage, path));
  // The last look before the index is replaced. It covers changes made while the private index was
  // being built; later ones are left to verify_publication.
  QZ_TRY_VOID(require_reviewed_proof(repo, expected_proof));
  {
    // The inner scope limits the life of the publication: it must outlast the verification, which
    // may need it to roll back, yet end before the closing step.
    QZ_TRY(IndexPublication publication, publish_prepared_index(snapshot, prepared));
    // Marks the moment when the new index is in place but not yet verified.
    core::kill_point("hunk_action.index_published");
    QZ_TRY_VOID(verify_publication(repo, publication, expected_proof));
  }  // the publication, and with it index.lock, is dropped here
  // Runs with index.lock released but the repository reservation still held.
  return finish_git_change(
      repo, stage ? fmt::format("Staged one hunk in {}.", path) : fmt::format("Unstaged one hunk in {}.", path));
}

}  // namespace qz::git
