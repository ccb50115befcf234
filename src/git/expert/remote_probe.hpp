#pragma once
// The failure classes of the expert view's remote runs and the one read of
// a remote branch tip. Remote runs go through run_remote_git
// (git/sync/remote_git_run.hpp: 60 s, no prompt of git, a credential helper
// or ssh, own session, output with URL credentials masked). Blocking.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The caller's message with git's (already masked) error text: kind
// authentication for a sign-in failure, nonFastForward for a remote that
// moved ("non-fast-forward", "stale info", "fetch first"), unknown
// otherwise; compared without ASCII case, sign-in failures first.
[[nodiscard]] GitOpError classify_expert_remote_failure(std::string message, std::string raw);

// The one object id `ls-remote --heads` reports for `full_ref` on the
// remote. A failed run is classified ("Couldn't verify branch '{ref}' on
// remote '{remote}'."); none or several distinct tips are branchNotFound
// "Remote branch '{ref}' does not exist or is ambiguous."; a tip that is no
// 7-64 hex id is invalidName "The selected commit id is invalid.".
Result<std::string, GitOpError> probe_remote_branch_oid(const std::filesystem::path& folder,
                                                         const std::string& remote, const std::string& full_ref);

}  // namespace qz::git
