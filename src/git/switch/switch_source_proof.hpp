#pragma once
// The facts a branch switch and its preview rest on: the exact identity of
// the checkout being left (HEAD, index tree, working-tree tree), its
// changed paths, and where a branch is checked out. Nothing here changes
// the checkout; the snapshot only adds objects to the store. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

struct SwitchSourceProof {
  std::string head_sha;
  std::string index_tree_sha;
  std::string working_tree_sha;  // HEAD plus every change, untracked files included
  friend bool operator==(const SwitchSourceProof&, const SwitchSourceProof&) = default;
};

// detachedHead without a commit, mergeConflict while the index holds
// unmerged entries, unknown when the private snapshot fails.
Result<SwitchSourceProof, GitOpError> snapshot_working_tree(const std::filesystem::path& folder);

// `SwitchSourceProof { head_sha: "…", index_tree_sha: "…", working_tree_sha: "…" }`
// for diagnostics.
[[nodiscard]] std::string describe_source_proof(const SwitchSourceProof& proof);

// The non-empty NUL-separated entries of git's output; empty when git fails.
[[nodiscard]] std::vector<std::string> run_git_nul_list(const std::filesystem::path& folder, const GitArgs& args);

// Unstaged, staged and untracked (not ignored) paths, sorted, each once.
[[nodiscard]] std::vector<std::string> list_changed_paths(const std::filesystem::path& folder);

// Whether two texts name the same checkout: canonical paths compared as
// bytes, or the texts themselves when either cannot be resolved.
[[nodiscard]] bool same_checkout_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Another registered (not prunable) worktree with `branch` checked out.
[[nodiscard]] std::optional<std::string> find_branch_worktree(const std::filesystem::path& folder,
                                                              const std::string& branch);

// `folder` itself when its HEAD is `branch`, else find_branch_worktree.
[[nodiscard]] std::optional<std::string> locate_branch_checkout(const std::filesystem::path& folder,
                                                                const std::string& branch);

}  // namespace qz::git
