/*
 * Reduces a checkout to three object ids, for HEAD, the index and the working tree, so that two
 * readings can be compared to tell whether anything moved in between. Path readers turn git's
 * NUL-separated output into lists, and checkout lookups answer where a branch is in use. These
 * functions keep no state and take no lock, so a caller who needs several answers to agree has to
 * hold the repository still around them.
 */
#include "git/switch/switch_source_proof.hpp"

#include <fmt/format.h>

#include <set>

#include "git/guards/write_guards.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/worktrees/worktree_list.hpp"

namespace qz::git {

Result<SwitchSourceProof, GitOpError> snapshot_working_tree(const std::filesystem::path& folder) {
  auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!head) {
    return fail(build_git_failure(GitOpErrorKind::kDetachedHead, "The current checkout has no commit to switch from."));
  }
  // write-tree refuses an index with unmerged entries, which is why its failure is reported as a
  // conflict.
  auto index = run_git_text(folder, {"write-tree"});
  if (!index.success || index.stdout_text.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kMergeConflict,
                                  "Resolve the current index conflicts before switching branches.", index.stderr_text));
  }
  // "add -A" takes in edits, deletions and new files but skips untracked files that are ignored,
  // so changing one of those leaves this id the same.
  auto working = write_head_tree_index(folder, {"add", "-A"});
  if (!working) {
    return fail(unknown_git_failure("Couldn't capture an exact working-tree preview.", "git working-tree snapshot failed"));
  }
  return SwitchSourceProof{.head_sha = *head, .index_tree_sha = index.stdout_text, .working_tree_sha = *working};
}

std::string describe_source_proof(const SwitchSourceProof& proof) {
  return fmt::format(R"(SwitchSourceProof {{ head_sha: "{}", index_tree_sha: "{}", working_tree_sha: "{}" }})",
                     proof.head_sha, proof.index_tree_sha, proof.working_tree_sha);
}

std::vector<std::string> run_git_nul_list(const std::filesystem::path& folder, const GitArgs& args) {
  std::vector<std::string> entries;
  auto output = run_git_raw(folder, args);
  if (!output) return entries;
  std::string_view rest = *output;
  // For "a\0b\0" the first pass yields a and the second b. A last entry without its NUL is kept
  // too: the break then stops the loop before end + 1 wraps to 0.
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const auto entry = rest.substr(0, end);
    if (!entry.empty()) entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

std::vector<std::string> list_changed_paths(const std::filesystem::path& folder) {
  std::set<std::string> paths;
  // A file staged and then edited again is listed by both diffs; the set drops the repeat.
  for (const GitArgs& args : {GitArgs{"diff", "--name-only", "-z"}, GitArgs{"diff", "--cached", "--name-only", "-z"},
                              GitArgs{"ls-files", "--others", "--exclude-standard", "-z"}}) {
    for (auto& path : run_git_nul_list(folder, args)) paths.insert(std::move(path));
  }
  return {paths.begin(), paths.end()};
}

bool same_checkout_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code a_error;
  std::error_code b_error;
  const auto canonical_a = std::filesystem::canonical(a, a_error);
  const auto canonical_b = std::filesystem::canonical(b, b_error);
  if (!a_error && !b_error) return canonical_a.native() == canonical_b.native();
  return a.native() == b.native();
}

std::optional<std::string> find_branch_worktree(const std::filesystem::path& folder, const std::string& branch) {
  for (const auto& entry : read_worktree_list(folder)) {
    if (entry.prunable || !entry.branch || *entry.branch != branch) continue;
    if (same_checkout_path(entry.path, folder)) continue;
    return entry.path;
  }
  return std::nullopt;
}

std::optional<std::string> locate_branch_checkout(const std::filesystem::path& folder, const std::string& branch) {
  // On a detached HEAD there is no name to compare, so the search moves on to the other worktrees.
  if (git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"}) == branch) return folder.string();
  return find_branch_worktree(folder, branch);
}

}  // namespace qz::git
