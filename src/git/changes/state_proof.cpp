/*
 * Computes the three parts of a repository's proof: the working tree's id, the HEAD commit and the
 * staged identity. compute_git_state_proof builds the working tree part first and stops if that
 * fails. When a work tree layout is found, the staged identity goes through
 * read_marked_index_identity, which ties it to the index file's mark so that an unchanged index
 * can be answered from the kept value. Otherwise, or when that route gives no answer, git reads
 * the live index directly.
 */
#include "git/changes/state_proof.hpp"

#include "core/white_space.hpp"
#include "git/digest/sha256_digest.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "core/ids/ids.hpp"
#include "git/changes/index_identity_cache.hpp"
#include "git/index/exclusive_temp_file.hpp"
#include "git/index/index_tree.hpp"
#include "git/snapshot/private_index_copy.hpp"
#include "git/snapshot/private_temp_folder.hpp"
#include "platform/fs/read_file.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace state_proof_detail {

// The staged identity of an index holding `bytes`, as read_index_tree_identity
// reads it of the live one; nothing when a private copy cannot be made or
// git cannot read it.
std::optional<std::string> identity_of_index_bytes(const std::filesystem::path& folder, std::string_view bytes,
                                                   const struct timespec& modified) {
  auto temp = private_git_temp_folder();
  if (!temp.has_value()) return std::nullopt;
  // A fresh UUID in the name keeps calls running at the same time from sharing a copy.
  const auto copy = *temp / ("quillarbor-identity-" + ids::new_uuid_v4() + ".index");
  if (!write_private_index(copy, bytes, modified)) return std::nullopt;
  const RemoveOnExit remove_copy(copy);
  auto tree = run_git_with_index_file(folder, copy, {"write-tree"});
  if (!tree.has_value()) return std::nullopt;
  // Only a git that ran and gave no tree id goes on to the listing; a run without any result has
  // already ended the function.
  if (tree->exit_code == 0) {
    std::string_view id = trim_white_space(tree->out);
    if (!id.empty()) return std::string(id);
  }
  auto listing = run_git_with_index_file(folder, copy, {"ls-files", "--stage", "-z"});
  if (!listing.has_value() || listing->exit_code != 0) return std::nullopt;
  // The prefix keeps this apart from a tree id, which is plain hex. read_index_tree_identity must
  // build the same form, because the identity of one index may come from either function.
  return "unmerged:" + Sha256Digest().update(listing->out).hex();
}

}  // namespace state_proof_detail

Result<std::string, GitOpError> read_index_tree_identity(const std::filesystem::path& folder) {
  // write-tree refuses an index with unmerged entries and prints nothing;
  // the listing then stands for the index, conflicts included.
  auto tree = run_contained_git({.folder = folder, .args = {"write-tree"}}, kGitReadLimit);
  // Unlike in the private copy's reader, a run without any result also falls through to the
  // listing here.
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

Result<MarkedIndexIdentity, GitOpError> read_marked_index_identity(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& index_file) {
  using namespace state_proof_detail;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto mark = mark_index_file(index_file);
    // Without a mark there is nothing to look up or keep an identity under, so the live index is
    // read instead.
    if (!mark) break;
    if (auto kept = find_index_identity(index_file, *mark)) return MarkedIndexIdentity{mark, std::move(*kept)};
    auto bytes = fs::read_file(index_file, {.no_follow = true});
    // Equal marks before and after the read tie the bytes to that mark. If they differ, the index
    // moved during the read and the attempt is given up.
    if (!bytes.has_value() || mark_index_file(index_file) != mark) continue;
    // Read from a private copy of exactly these bytes: a write-tree of the
    // live index would store the subtrees it computed there, and so move it.
    auto identity = identity_of_index_bytes(folder, *bytes, mark->stamp.modified.as_timespec());
    if (!identity) continue;
    keep_index_identity(index_file, *mark, *identity);
    return MarkedIndexIdentity{mark, std::move(*identity)};
  }
  // Reached when no mark could be taken or both attempts failed. The identity read here is not
  // kept for later calls.
  QZ_TRY(auto identity, read_index_tree_identity(folder));
  return MarkedIndexIdentity{mark_index_file(index_file), std::move(identity)};
}

GitOpError worktree_snapshot_error() {
  return GitOpError{.kind = GitOpErrorKind::kUnknown,
                    .message = "Couldn't capture a stable working-tree snapshot.",
                    .raw = "temporary Git tree creation failed"};
}

Result<GitStateProof, GitOpError> compute_git_state_proof(const std::filesystem::path& folder) {
  GitStateProof proof;
  const auto layout = discover_work_tree(folder);
  std::optional<std::string> working_tree;
  if (layout) {
    if (auto status = list_worktree_status(folder)) working_tree = write_worktree_tree(*layout, *status);
  } else {
    working_tree = write_head_tree_index(folder, {"add", "-A"});
  }
  // Also reached when the status listing itself failed, since working_tree then was never set.
  if (!working_tree) return fail(worktree_snapshot_error());
  proof.working_tree_sha = std::move(*working_tree);
  // A repository without a commit leaves this part empty, which is a state of its own and not an
  // error.
  proof.head_sha = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  if (layout) {
    QZ_TRY(auto index, read_marked_index_identity(folder, layout->index_file));
    proof.index_tree_sha = std::move(index.identity);
  } else {
    QZ_TRY(proof.index_tree_sha, read_index_tree_identity(folder));
  }
  return proof;
}

}  // namespace qz::git
