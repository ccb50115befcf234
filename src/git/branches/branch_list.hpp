#pragma once
// The branch list of a project and the current branch's upstream counts.
// Never fail: git failures give empty lists and zero counts.
// Blocking: call from the blocking pool.

#include <filesystem>
#include <vector>

#include "git/git_view_records.hpp"

namespace qz::git {

// Local then remote-tracking branches, in git's order (remote "…/HEAD"
// references left out); each with the lane of the first of `commits` that
// is its tip, else 0.
[[nodiscard]] std::vector<BranchGraphBranch> list_branch_refs(const std::filesystem::path& folder,
                                                              const std::vector<BranchGraphCommit>& commits);
// list_branch_refs without commits inside a work tree; empty outside one.
[[nodiscard]] std::vector<BranchGraphBranch> read_branch_list(const std::filesystem::path& folder);
// Local and remote-tracking branches, newest commit first, each local one
// with the registered worktree (not prunable) that has it checked out.
[[nodiscard]] std::vector<BranchDetail> read_branch_details(const std::filesystem::path& folder);
[[nodiscard]] UpstreamStatus read_upstream_status(const std::filesystem::path& folder);

}  // namespace qz::git
