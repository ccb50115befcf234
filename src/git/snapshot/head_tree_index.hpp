#pragma once
// The tree id of a folder's working state, built in a private index so the
// repository's own index is never touched: HEAD's tree, then `git <args>`
// (for example "add -A -- ."), then "git write-tree".
//
// The private index starts as a copy of the live one brought to HEAD with
// "read-tree -m HEAD": the same tree as a fresh read of HEAD, but with the
// live index's stat data, so unchanged files are not hashed again. The copy
// keeps the live index's modification time, so that entries git must check
// by content stay so; the copy git has checked seeds the next snapshots
// while the live index is unchanged (git/snapshot/index_seed_cache.hpp). It
// lives in the per-user private folder and is removed before returning.
//
// `programs` kCheckoutFilters for a tree the core commits: in a repository
// whose own configuration names a clean filter, the files are then hashed
// through it, as the user's own "git add" would, so a smudged file git must
// read again (touched, or written in the index's second) is taken in its
// clean form; the whole tree so taken starts from the index the last such
// snapshot of the checkout wrote, while its live index and HEAD are the
// same, so a second look at an unchanged checkout (a commit's re-check
// under its lock) runs the filters only for what changed since, as the
// user's own index spares them. Every other snapshot keeps the filters
// off, and is an identity: where "git add" refuses a nested repository that
// has no commit, such a folder is named by an entry of its own
// (git/snapshot/uncommitted_nested_repositories.hpp); a tree to commit
// fails there as git would.
//
// The whole working tree ("add -A" alone) is taken from one status listing
// where that covers it (git/snapshot/listed_worktree_tree.hpp): the same
// tree, without a second walk of the work tree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/paths/repository_layout.hpp"
#include "git/runner/git_runner.hpp"
#include "git/snapshot/listed_worktree_tree.hpp"

namespace qz::git {

// Nothing when any step fails. Every git run goes through the runner.
[[nodiscard]] std::optional<std::string> write_head_tree_index(
    const std::filesystem::path& folder, const std::vector<std::string>& args,
    RepositoryPrograms programs = RepositoryPrograms::kOff);

// The tree "add -A" would give, for a caller that has just listed the
// status (kListedStatusArgs, "--branch" allowed) of this work tree.
// `ahead`, a tree made beside that status, may answer it
// (write_listed_worktree_tree).
[[nodiscard]] std::optional<std::string> write_worktree_tree(
    const RepositoryLayout& layout, std::string_view status_output,
    const std::optional<ListedTreeAhead>& ahead = std::nullopt,
    RepositoryPrograms programs = RepositoryPrograms::kOff);

// The same when the staged tree (write-tree of the live index) is known: a
// listing without entries (HEAD, index and working tree agree) is that tree.
[[nodiscard]] std::optional<std::string> write_worktree_tree_with_index(
    const RepositoryLayout& layout, std::string_view status_output, const std::optional<std::string>& index_tree,
    const std::optional<ListedTreeAhead>& ahead = std::nullopt,
    RepositoryPrograms programs = RepositoryPrograms::kOff);

// The status listing kListedStatusArgs prints for the work tree; nothing
// when git fails.
[[nodiscard]] std::optional<std::string> list_worktree_status(const std::filesystem::path& folder);

}  // namespace qz::git
