/*
 * Returns a repository reading only after two back-to-back reads agree, so that a value caught in
 * the middle of someone's write is not used. One template holds the retry loop; the two stable
 * captures hand it their read, their comparison and the error for running out of attempts.
 * capture_head_and_worktree is a single reading, with no such check of its own.
 */
#include "git/hunks/stable_capture.hpp"

#include "git/changes/state_proof.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace stable_capture_detail {

// Counts pairs of reads, so one capture reads at most six times.
constexpr int kStableReadAttempts = 3;

// Reads twice in a row until both reads agree; the second read is the
// answer. A failing read ends the loop with its failure.
template <class Read, class Agree>
auto read_until_stable(Read read, Agree agree, GitOpError exhausted) -> decltype(read()) {
  // Pairs do not overlap. The reads A B, B C, C D use up all three attempts, although B and C were
  // each seen twice in a row.
  for (int attempt = 0; attempt < kStableReadAttempts; ++attempt) {
    auto first = read();
    if (!first.has_value()) return first;
    auto second = read();
    // A failed second read is returned as it is, so `agree` only sees two successful values.
    if (!second.has_value() || agree(*first, *second)) return second;
  }
  return fail(std::move(exhausted));
}

}  // namespace stable_capture_detail

Result<HeadAndWorktree, GitOpError> capture_head_and_worktree(const std::filesystem::path& repo) {
  HeadAndWorktree captured;
  // A failure here is kept as an absent HEAD, not returned. Two absent values compare equal, so a
  // repository without a commit can still count as stable.
  captured.head = git_stdout_trimmed(repo, {"rev-parse", "--verify", "HEAD"});
  auto tree = write_head_tree_index(repo, {"add", "-A"});
  if (!tree.has_value()) {
    return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't capture a stable working-tree snapshot.",
                           "temporary Git tree creation failed"});
  }
  captured.worktree_tree = std::move(*tree);
  return captured;
}

Result<HeadAndWorktree, GitOpError> capture_stable_head_and_worktree(const std::filesystem::path& repo) {
  return stable_capture_detail::read_until_stable(
      [&] { return capture_head_and_worktree(repo); }, std::equal_to<HeadAndWorktree>(),
      GitOpError{GitOpErrorKind::kStalePreview,
                 "The repository kept changing while Quillarbor verified the hunk. Wait for the current writer to "
                 "finish, then refresh Git.",
                 "HEAD or working-tree proof changed during three consecutive verification attempts"});
}

Result<GitStateProof, GitOpError> capture_stable_repository_proof(const std::filesystem::path& repo) {
  return stable_capture_detail::read_until_stable(
      [&] { return compute_git_state_proof(repo); }, &proof_matches,
      GitOpError{GitOpErrorKind::kStalePreview,
                 "The repository kept changing while Git was refreshing. Wait for the current writer to finish, then "
                 "refresh again.",
                 "repository proof changed during three consecutive status reads"});
}

}  // namespace qz::git
