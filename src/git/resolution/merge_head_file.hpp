#pragma once
// git's record of the merge being resolved (MERGE_HEAD), cleared once the
// resolution commit is on the branch and written back when that commit has
// to be rolled back. Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// Removes MERGE_HEAD only while it is a regular file holding exactly one
// line, `expected_base`; returns its absolute path. A folder or a link there
// is "The active merge metadata is not a normal Git file.", and neither it
// nor what a link names is touched. branchMismatch "The active merge changed
// before it could be finalized." when it names anything else.
Result<std::filesystem::path, GitOpError> clear_completed_merge_head(const std::filesystem::path& folder,
                                                                     const std::string& expected_base);

// Writes "<commit>\n" to `path` again: "couldn't recreate {}: {}" or
// "couldn't restore {}: {}".
Result<void, std::string> restore_merge_head_file(const std::filesystem::path& path, const std::string& commit);

}  // namespace qz::git
