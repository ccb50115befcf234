#pragma once
// The branch list of a project and the current branch's upstream counts.
// Never fail: git failures give empty lists and zero counts.
// Blocking: call from the blocking pool.

#include <filesystem>
#include <vector>

#include "git/git_view_records.hpp"

namespace qz::git {

// Local then remote-tracking branches, in git's order; lanes all 0.
[[nodiscard]] std::vector<BranchGraphBranch> read_branch_list(const std::filesystem::path& folder);
[[nodiscard]] UpstreamStatus read_upstream_status(const std::filesystem::path& folder);

}  // namespace qz::git
