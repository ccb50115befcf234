/*
 * Ends a pending merge through git, and supplies the parent lookup and branch rollback used once a
 * merge commit exists. The abort takes the lock and checks the proof itself, while the rollback
 * relies on its caller for the lock. The rollback moves the ref first and then calls the supplied
 * restore, so a refused or failed move leaves the index and merge files untouched.
 */
#include "git/conflicts/merge_abort.hpp"

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

namespace {

std::string debug_branch(const std::optional<std::string>& branch) {
  return branch ? "Some(" + debug_quote(*branch) + ")" : "None";
}

}  // namespace

Result<GitOpResult, GitOpError> abort_pending_merge(const std::filesystem::path& folder,
                                                    const MergeConflictProof& expected) {
  auto lock = lock_worktree_lifecycle(folder);
  if (!lock.has_value()) {
    return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't safely reserve this repository for conflict resolution.",
                           lock.error()});
  }
  // The abort discards resolution work, so it must not run on a merge that differs from the one in
  // the proof.
  QZ_TRY_VOID(verify_merge_proof(folder, expected));
  auto aborted = run_git_text(folder, {"merge", "--abort"});
  if (!aborted.success) {
    return fail(GitOpError{GitOpErrorKind::kUnknown,
                           "Git couldn't abort the pending merge. Your resolution work was left in place.",
                           aborted.stderr_text});
  }
  // Both values are read after the abort; on a detached HEAD symbolic-ref has no branch to name,
  // and `branch` stays empty.
  return GitOpResult{
      .message = "Merge aborted \u2014 the pre-merge checkout was restored.",
      .undo = std::nullopt,
      .new_sha = git_stdout_trimmed(folder, {"rev-parse", "HEAD"}),
      .branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"}),
  };
}

std::vector<std::string> read_commit_parents(const std::filesystem::path& folder, const std::string& revision) {
  std::vector<std::string> parents;
  // A revision that looks like an option stays a revision name.
  const auto output = git_stdout_trimmed(folder, {"show", "-s", "--format=%P", "--end-of-options", revision});
  if (!output) return parents;
  std::string_view rest = *output;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_white_space(static_cast<unsigned char>(rest[end]))) ++end;
    if (end > 0) parents.emplace_back(rest.substr(0, end));
    // Skips the separator along with the word, except at the end, where removing one character
    // more than is left would be undefined. For "a b" it drops two characters, then one.
    rest.remove_prefix(end == rest.size() ? end : end + 1);
  }
  return parents;
}

Result<void, std::string> rollback_ref_to_reviewed_head(const std::filesystem::path& folder,
                                                        const MergeConflictProof& reviewed,
                                                        const std::string& current_commit,
                                                        const RestoreMergeMetadata& restore) {
  const auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  // Two absent values compare equal, so a merge made on a detached HEAD passes as long as HEAD is
  // still detached.
  if (branch != reviewed.target_branch) {
    return fail("ref rollback refused: expected branch " + debug_branch(reviewed.target_branch) + ", found " +
                debug_branch(branch));
  }
  // `branch` is the short name, and update-ref needs the full one: "main" becomes
  // "refs/heads/main".
  const std::string ref = branch ? "refs/heads/" + *branch : "HEAD";
  if (!reviewed.state.head_sha) return fail(std::string("ref rollback refused: reviewed HEAD was unavailable"));
  // The last argument is the value the ref must still have. Git refuses the update when it
  // differs, so a commit added by someone else in the meantime isn't dropped.
  auto moved = run_git_text(folder, {"update-ref", ref, *reviewed.state.head_sha, current_commit});
  if (!moved.success) return fail("ref rollback failed: " + moved.stderr_text);
  return restore();
}

}  // namespace qz::git
