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
#include <string>
#include <string_view>

#include "git/paths/repository_layout.hpp"

namespace qz::git {

// The status arguments whose output write_listed_worktree_tree reads
// ("--branch" may be added: its header records are skipped).
inline constexpr std::string_view kListedStatusArgs[] = {"status", "--porcelain=v2", "-z", "--untracked-files=all"};

// Nothing when the listing holds a record this way does not cover, or a
// step fails.
[[nodiscard]] std::optional<std::string> write_listed_worktree_tree(const RepositoryLayout& layout,
                                                                    std::string_view status_output);

}  // namespace qz::git
