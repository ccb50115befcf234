#pragma once
// Cherry-pick and revert of one commit onto the checked-out branch, in two
// calls: the preview freezes the branch, its HEAD, the repository proof and
// the commit; the execution re-checks all of it under the repository
// reservation, runs git once, and proves afterwards that the new commit
// sits directly on the reviewed HEAD of the reviewed branch (a hook that
// committed again or switched branches is reported, not undone). Merge
// commits are previewed but never executed: no mainline parent is chosen
// here. Blocking: call from the blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<CommitHistoryPreview, GitOpError> preview_commit_history_operation(const std::filesystem::path& folder,
                                                                          const std::string& commit_id,
                                                                          CommitHistoryOperation operation);

// `operation` is the command's own: a preview of the other one is refused
// before the reservation is taken.
Result<GitOpResult, GitOpError> execute_commit_history_operation(const std::filesystem::path& folder,
                                                                 const CommitHistoryPreview& preview,
                                                                 CommitHistoryOperation operation);

}  // namespace qz::git
