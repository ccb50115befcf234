#pragma once
// Committing every change of a checkout (edits, deletions, new files) with
// the user's message. The whole working tree is first snapshotted into a
// tree through a private index (the real index is not touched) and checked
// for newly added conflict markers; the commit is made from exactly that
// tree. With a HEAD it is a reviewed source checkpoint (no hook runs); the
// first commit of a repository uses "git add -A" and "git commit", with the
// earlier index put back when anything goes wrong. Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> commit_all_changes(const std::filesystem::path& folder, const std::string& message);

// The id of the empty tree in this repository's object format.
Result<std::string, GitOpError> prepare_empty_tree_baseline(const std::filesystem::path& folder);

}  // namespace qz::git
