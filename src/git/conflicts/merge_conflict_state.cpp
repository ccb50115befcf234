/*
 * Builds a consistent picture of a pending merge without a lock and compares it with a proof seen
 * earlier. A pass reads heads, branch and repository proof, then the conflicted files, then the
 * same three again, and its result counts just when both sets agree. verify_merge_proof runs this
 * fresh read and returns the state, so callers can use its file list without reading again.
 */
#include "git/conflicts/merge_conflict_state.hpp"

#include <fmt/core.h>

#include "core/text_debug.hpp"
#include "git/changes/state_proof.hpp"
#include "git/conflicts/merge_heads.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

namespace {

// The passes follow each other without a pause, so this bounds the work, not a waiting time.
constexpr int kMergeStatePasses = 3;

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quote(*value) + ")" : "None";
}

std::optional<std::string> merge_target_branch(const std::filesystem::path& folder) {
  // On a detached HEAD there is no symbolic ref; -q makes git exit without an error message, and
  // the branch is absent.
  return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

std::vector<std::string> unmerged_paths(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  // With -z git ends names with NUL and leaves them unquoted, so a name containing a newline or a
  // quote arrives unchanged.
  const auto listing = run_git_raw(folder, {"diff", "--name-only", "--diff-filter=U", "-z"}).value_or("");
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string::npos) end = listing.size();
    if (end > start) files.push_back(listing.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

// One repository proof: the pass reads it twice and compares, so the
// change list's own stability loop (and its status read) would only repeat that.
Result<GitStateProof, GitOpError> merge_state_proof(const std::filesystem::path& folder) {
  return compute_git_state_proof(folder);
}

}  // namespace

std::string debug_form(const MergeConflictProof& proof) {
  std::string heads;
  // The separator is added once there is text already, so two heads give "a", "b" with no comma at
  // either end.
  for (const auto& head : proof.merge_head_shas) heads += (heads.empty() ? "" : ", ") + debug_quote(head);
  return fmt::format(
      "MergeConflictProof {{ state: GitStateProof {{ head_sha: {}, index_tree_sha: {}, working_tree_sha: {} }}, "
      "merge_head_shas: [{}], target_branch: {} }}",
      debug_optional(proof.state.head_sha), debug_quote(proof.state.index_tree_sha),
      debug_quote(proof.state.working_tree_sha), heads, debug_optional(proof.target_branch));
}

Result<MergeConflictState, GitOpError> read_merge_conflict_state(const std::filesystem::path& folder) {
  for (int pass = 0; pass < kMergeStatePasses; ++pass) {
    QZ_TRY(auto first_heads, read_merge_heads(folder));
    // Without merge heads there is no merge, so the default state goes back at once, even when an
    // earlier pass still saw one.
    if (first_heads.empty()) return MergeConflictState{};
    const auto first_branch = merge_target_branch(folder);
    QZ_TRY(GitStateProof first_proof, merge_state_proof(folder));
    // Listed between the two proofs on purpose: when they match, the list belongs to that same
    // state. Read after the second proof, it could already reflect a later change.
    auto files = unmerged_paths(folder);
    QZ_TRY(GitStateProof second_proof, merge_state_proof(folder));
    QZ_TRY(auto second_heads, read_merge_heads(folder));
    const auto second_branch = merge_target_branch(folder);
    if (first_proof == second_proof && first_heads == second_heads && first_branch == second_branch) {
      return MergeConflictState{
          .in_progress = true,
          .kind = "merge",
          .conflicted_files = std::move(files),
          .proof = MergeConflictProof{std::move(second_proof), std::move(second_heads), second_branch},
      };
    }
  }
  return fail(GitOpError{GitOpErrorKind::kStalePreview,
                         "The merge kept changing while Git refreshed. Wait for the current writer, then refresh again.",
                         "merge proof changed during three consecutive reads"});
}

Result<MergeConflictState, GitOpError> verify_merge_proof(const std::filesystem::path& folder,
                                                          const MergeConflictProof& expected) {
  QZ_TRY(MergeConflictState current, read_merge_conflict_state(folder));
  // The state lacks a proof exactly when no merge head was found, so this also covers a merge that
  // was finished or aborted elsewhere.
  if (!current.proof) {
    return fail(GitOpError{GitOpErrorKind::kStalePreview, "The merge is no longer waiting for resolution. Refresh Git.",
                           "MERGE_HEAD is no longer present"});
  }
  // Compares the commit, both trees, the merge heads in order and the branch. Staging one more
  // file already changes the index tree, so a proof taken before that fails here.
  if (*current.proof != expected) {
    return fail(GitOpError{
        GitOpErrorKind::kStalePreview,
        "The pending merge or its resolved files changed after review. Refresh Git and review it again.",
        "expected " + debug_form(expected) + "\nactual " + debug_form(*current.proof)});
  }
  return current;
}

}  // namespace qz::git
