#pragma once
// The working tree's tree id taken from one status listing instead of a
// second walk of the whole work tree: the same tree a private index brought
// to HEAD and given "git add -A" writes (write_head_tree_index).
//
// Every path where HEAD, the index and the working tree differ is in
// "git status --porcelain=v2 -z --untracked-files=all"; every other path
// is the same in HEAD, the live index and the working tree. So a private
// copy of the live index (dated as the live one, keeping its stat data and
// its cache of subtrees) with just the listed paths taken from the working
// tree is the working tree: "git update-index --add --remove --replace" for
// them, except that a path HEAD lacks and the ignore rules exclude is
// dropped, as "add -A" would not add it. "git write-tree" then rebuilds only
// the folders those paths are in. An entry git judged by content ("racily
// clean") is listed when its content changed, and update-index checks it by
// content again, the copy being dated as the live index.
//
// Unmerged entries, submodules and nested repositories are left to the full
// snapshot: the answer is then nothing. Blocking (runs git).

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "git/paths/repository_layout.hpp"
#include "git/snapshot/index_file_mark.hpp"

namespace qz::git {

// The status arguments whose output write_listed_worktree_tree reads
// ("--branch" may be added: its header records are skipped).
inline constexpr std::string_view kListedStatusArgs[] = {"status", "--porcelain=v2", "-z", "--untracked-files=all"};

// A tree made while the status it will be taken for still runs: the
// checkout's kept private index (listed_index_cache.hpp) with the paths it
// took from the working tree read again, for when one of them changed since.
struct ListedTreeAhead {
  IndexFileMark live;             // the live index it was made from
  std::set<std::string> touched;  // the paths it took from the working tree
  std::string tree;
};

// Nothing when no index is kept for this live index, the ignore rules had a
// say in it, none of its paths changed, or a step fails. Blocking (runs git).
[[nodiscard]] std::optional<ListedTreeAhead> write_listed_worktree_tree_ahead(const RepositoryLayout& layout);

// Nothing when the listing holds a record this way does not cover, or a
// step fails. `ahead` is the answer when the listing takes exactly its paths
// from the working tree, has no staged new path and the live index is still
// the one it was made from.
[[nodiscard]] std::optional<std::string> write_listed_worktree_tree(
    const RepositoryLayout& layout, std::string_view status_output,
    const std::optional<ListedTreeAhead>& ahead = std::nullopt);

}  // namespace qz::git
