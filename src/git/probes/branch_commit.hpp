#pragma once
// Reads of a local branch's commit and of the checked-out branch, with the
// refusals the handover, merge and resolution writes share. Blocking.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// "refs/heads/<name>^{commit}" in lower case; else branchNotFound "The
// source branch \"{name}\" no longer exists." with git's error.
Result<std::string, GitOpError> rev_parse_verify(const std::filesystem::path& folder, const std::string& branch);

// The checked-out branch, nothing when HEAD is detached; unknown "Couldn't
// inspect the checkout after the guarded merge." when git cannot tell.
Result<std::optional<std::string>, GitOpError> current_branch_name(const std::filesystem::path& folder);

// The branch's commit as git prints it; nothing when it does not exist.
[[nodiscard]] std::optional<std::string> resolve_local_branch_commit(const std::filesystem::path& folder,
                                                                     const std::string& branch);

// The object id of the same length as `commit` made of zeros: the expected
// old value that makes "git update-ref" create a ref only when it is absent.
[[nodiscard]] std::string zero_object_id_like(const std::string& commit);

}  // namespace qz::git
