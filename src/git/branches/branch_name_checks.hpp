#pragma once
// The structured failures that branch operations hand the interface: a
// branch-name check before git sees the name, and the classification of a
// failed branch switch.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/records/git_op_error.hpp"

namespace qz::git {

// Nothing when the name is a valid branch name. A leading "-" is refused
// without running git ("Branch names cannot start with a dash."); otherwise
// "git check-ref-format refs/heads/<name>" decides ("That branch name is not
// valid." with git's standard error as raw). Blocking (10 s).
[[nodiscard]] std::optional<GitOpError> validate_branch_name(const std::filesystem::path& folder,
                                                             const std::string& name);

// A failed switch as branchInUse, dirtyTree, branchNotFound or unknown, from
// git's failure text and the paths that blocked it; `restore_failures` (what
// could not be put back, lines joined by "\n") is empty when the earlier
// working state was restored completely. Pure.
[[nodiscard]] GitOpError classify_branch_switch_failure(const std::string& branch, const std::string& failure,
                                                        const std::vector<std::string>& blocking_files,
                                                        const std::string& restore_failures);

}  // namespace qz::git
