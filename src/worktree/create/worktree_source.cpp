/*
 * Answers whether a worktree can be made from a project folder at a given revision by asking git
 * through rev-parse. verify_worktree_source stops at the first obstacle and otherwise returns the
 * tree id of the project folder inside that revision, not merely that of the repository root.
 */
#include "worktree/create/worktree_source.hpp"

#include <fmt/core.h>

#include "core/runtime/run_beside.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_location.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {

std::optional<std::string> resolve_revision_tree(const std::filesystem::path& folder, std::string_view revision) {
  // The doubled braces are fmt escapes, so "HEAD" is sent as "HEAD^{tree}".
  return git::git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", fmt::format("{}^{{tree}}", revision)});
}

std::optional<std::string> resolve_revision_commit(const std::filesystem::path& folder, std::string_view revision) {
  return git::git_stdout_trimmed(folder,
                                 {"rev-parse", "--verify", "--end-of-options", fmt::format("{}^{{commit}}", revision)});
}

bool local_branch_exists(const std::filesystem::path& folder, std::string_view branch) {
  // The full ref path keeps a tag or remote branch of the same name from counting.
  return git::git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", fmt::format("refs/heads/{}", branch)})
      .has_value();
}

WorktreeSourceCheck verify_worktree_source(const std::filesystem::path& folder,
                                           const std::optional<std::string>& start_revision) {
  // Whether it is a work tree and its prefix come from one read of the
  // folder's facts; the revision's tree is read beside it.
  const std::string revision = start_revision.value_or("HEAD");
  auto tree_read = rt::run_beside([folder, revision] { return resolve_revision_tree(folder, revision); });
  git::RepositoryFactsScope facts;
  if (!git::folder_is_inside_work_tree(folder)) return SourceNotAWorkTree{};
  const auto tree = tree_read.get();
  if (!tree) return SourceWithoutTree{};
  auto prefix = git::read_project_prefix(folder);
  if (!prefix) return SourceCheckFailed{prefix.error()};
  // An empty prefix means the project is the work tree's root, so the revision's own tree is the
  // answer.
  if (prefix->empty()) return SourceReady{*tree};
  const auto entry =
      git::git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", fmt::format("{}:{}", revision, *prefix)});
  // An id alone is not enough: the path may name a file in that revision, so the object's type
  // must be "tree".
  if (entry && git::git_stdout_trimmed(folder, {"cat-file", "-t", *entry}) == "tree") return SourceReady{*entry};
  return SourceFolderMissing{*prefix};
}

}  // namespace qz::worktree
