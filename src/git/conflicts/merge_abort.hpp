#pragma once
// Ending a pending merge: the guarded abort, and the two checks that the
// merge continuation runs after "git merge --continue" (the new commit's
// parents, and a compare-and-swap rollback of the branch to the reviewed
// HEAD when a hook changed the reviewed merge). Blocking git runs.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/conflicts/merge_conflict_proof.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

// abort_merge_guarded: under the worktree lifecycle lock, with the proof
// verified, "git merge --abort"; the result carries HEAD and the branch
// read after it. Failures: unknown "Couldn't safely reserve this repository
// for conflict resolution.", the proof failures, unknown "Git couldn't abort
// the pending merge. Your resolution work was left in place." (raw: git's error).
Result<GitOpResult, GitOpError> abort_pending_merge(const std::filesystem::path& folder,
                                                    const MergeConflictProof& expected);

// The parent commits of `revision` in git's order (first parent first);
// empty when git gives nothing (a root commit, an unknown revision).
[[nodiscard]] std::vector<std::string> read_commit_parents(const std::filesystem::path& folder,
                                                           const std::string& revision);

// Puts the caller's snapshot of the index and merge files back; the joined
// failure texts when something could not be restored.
using RestoreMergeMetadata = std::function<Result<void, std::string>()>;

// Moves the checked-out branch (or a detached HEAD) back to the reviewed
// HEAD, but only while it still points at `current_commit`, then runs
// `restore` (only after the ref moved). The caller holds the worktree
// lifecycle lock. Failures: "ref rollback refused: expected branch
// Some(\"main\"), found Some(\"other\")" (also with None),
// "ref rollback refused: reviewed HEAD was unavailable",
// "ref rollback failed: {git's error}", or the restore's text.
Result<void, std::string> rollback_ref_to_reviewed_head(const std::filesystem::path& folder,
                                                        const MergeConflictProof& reviewed,
                                                        const std::string& current_commit,
                                                        const RestoreMergeMetadata& restore);

}  // namespace qz::git
