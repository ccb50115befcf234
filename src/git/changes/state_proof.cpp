#include "git/changes/state_proof.hpp"

#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {

Result<std::string, GitOpError> read_index_tree_identity(const std::filesystem::path& folder) {
  // write-tree refuses an index with unmerged entries and prints nothing;
  // the listing then stands for the index, conflicts included.
  auto tree = run_contained_git({.folder = folder, .args = {"write-tree"}}, kGitReadLimit);
  if (tree.has_value() && tree->exit_code == 0) {
    std::string_view id = trim_white_space(tree->out);
    if (!id.empty()) return std::string(id);
  }
  auto listing = run_contained_git({.folder = folder, .args = {"ls-files", "--stage", "-z"}}, kGitReadLimit);
  if (!listing.has_value() || listing->exit_code != 0) {
    return fail(GitOpError{.kind = GitOpErrorKind::kUnknown,
                           .message = "Couldn't read the staged-file state.",
                           .raw = "git write-tree and git ls-files both failed"});
  }
  return "unmerged:" + Sha256Digest().update(listing->out).hex();
}

Result<GitStateProof, GitOpError> compute_git_state_proof(const std::filesystem::path& folder) {
  GitStateProof proof;
  auto working_tree = write_head_tree_index(folder, {"add", "-A"});
  if (!working_tree) {
    return fail(GitOpError{.kind = GitOpErrorKind::kUnknown,
                           .message = "Couldn't capture a stable working-tree snapshot.",
                           .raw = "temporary Git tree creation failed"});
  }
  proof.working_tree_sha = std::move(*working_tree);
  proof.head_sha = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  QZ_TRY(proof.index_tree_sha, read_index_tree_identity(folder));
  return proof;
}

}  // namespace qz::git
