#pragma once
// Pull, push and publish of the current branch. They carry no reviewed
// state: only git-level checks right before git runs (a work tree, a
// remote, an upstream, a clean tree for pull). Nothing is rolled back: a
// failed run leaves what git left. A pull that moved HEAD answers with an
// undo token. Each takes the repository's mutex (the `run_*_locked` forms)
// for its whole run. Blocking.

#include <filesystem>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "git/sync/remote_git_run.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> push_current_branch(const std::filesystem::path& folder, const RemoteGitRunner& remote);
Result<GitOpResult, GitOpError> pull_current_branch(const std::filesystem::path& folder, const RemoteGitRunner& remote);
// Pushes the branch to its push remote (branch.<b>.pushRemote,
// remote.pushDefault, "origin", the only remote) and sets its upstream.
Result<GitOpResult, GitOpError> publish_current_branch(const std::filesystem::path& folder,
                                                       const RemoteGitRunner& remote);

// The same under the repository's mutex, with run_remote_git.
Result<GitOpResult, GitOpError> run_push_locked(const std::filesystem::path& folder);
Result<GitOpResult, GitOpError> run_pull_locked(const std::filesystem::path& folder);
Result<GitOpResult, GitOpError> run_publish_locked(const std::filesystem::path& folder);

}  // namespace qz::git
