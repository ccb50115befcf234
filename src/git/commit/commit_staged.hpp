#pragma once
// The git panel's commit button: commits exactly the staged selection the
// user reviewed. Refuses when HEAD or the index identity moved, snapshots
// the index, runs "git commit" (hooks included, 10 s), and proves that the
// new commit's tree is the reviewed index tree; an unproven commit (a hook
// staged more files) is rolled back with a compare-and-swap on the branch
// and the index snapshot is put back. Runs under the repository
// reservation from start to end. Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

struct CommitStagedRequest {
  std::string message;  // as typed; trimmed here
  bool amend = false;
  std::optional<std::string> expected_head_sha = std::nullopt;  // null: the repository had no commit
  std::string expected_index_tree_sha;
};

// Success: "Committed the staged changes." (or "Amended the latest commit
// with the staged changes.") with an undo token for op "commit". Failures:
// the guards' own, invalidName "Add a short note about what you changed.",
// stalePreview "HEAD or the staged-file selection changed after review. ...",
// nothingToCommit "There is no commit to amend yet." / "There are no staged
// changes to commit.", unknown "Couldn't verify the staged changes.", the
// snapshot's failure, unknown "Couldn't create the commit." (raw: git's
// error), and the stalePreview report of a rolled-back commit.
Result<GitOpResult, GitOpError> commit_staged(const std::filesystem::path& folder, const CommitStagedRequest& request);

}  // namespace qz::git
