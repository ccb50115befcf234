#pragma once
// Running git against a remote (push, pull, publish): the 60-second limit,
// no credential prompt that could wait for input, and output whose URL
// credentials are masked before anyone shows or logs it. A run may be tied
// to a registered remote operation, whose cancel then stops git (SIGTERM
// first, so git drops its lock files). Blocking.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "git/records/git_op_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

struct RemoteOperationHandle;

inline constexpr std::chrono::seconds kGitRemoteLimit{60};

// The shape of a remote git run, so the network writes can be tried with a
// stand-in.
using RemoteGitRunner = std::function<GitTextOutput(const std::filesystem::path&, const GitArgs&)>;

// Never fails: a run that could not finish (not started, over the limit,
// cancelled) has no exit code and the runner's text in stderr_text. The
// user's own push, pull and publish, tag push and force push pass
// kUsersWrite, so that the repository's hooks (pre-push, post-merge) run as
// they would in a terminal; the core's fetches and probes keep them off.
[[nodiscard]] GitTextOutput run_remote_git(const std::filesystem::path& folder, const GitArgs& args,
                                           const RemoteOperationHandle* operation = nullptr,
                                           RepositoryPrograms programs = RepositoryPrograms::kOff);

// `authentication` when the text (compared without ASCII case) carries one
// of git's sign-in failures; `unknown` otherwise.
[[nodiscard]] GitOpErrorKind classify_remote_failure(std::string_view stderr_text);

}  // namespace qz::git
