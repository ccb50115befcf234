#pragma once
// Finishing a merge that stopped on conflicts, exactly as it was reviewed:
// the pending merge must still equal the reviewed proof with every
// conflict staged; the index and git's merge files are copied before git
// commits (hooks included, within the long limit); the new commit must then
// carry the reviewed tree, the reviewed parents, the reviewed branch and an
// unchanged working tree. A failed commit or a commit a hook changed is
// undone by a compare-and-swap of the branch back to the reviewed HEAD and
// the copies are put back, so the merge waits for review again.
// Blocking: run it on the blocking pool; it takes the worktree lifecycle
// lock itself for the whole call.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/conflicts/merge_conflict_proof.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> continue_reviewed_merge(const std::filesystem::path& checkout,
                                                        const MergeConflictProof& expected,
                                                        const std::optional<std::string>& message);

// "git add -- <path>"; unknown "Couldn't mark the file as resolved." with
// git's error.
Result<void, GitOpError> mark_conflict_file_resolved(const std::filesystem::path& checkout, const std::string& path);

}  // namespace qz::git
