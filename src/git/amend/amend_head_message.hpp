#pragma once
// Rewording the last commit: only its message changes. The checkout must
// still stand, clean, on the commit the user reviewed; afterwards the new
// commit must hold the very same tree. Holds the repository's mutex.
// Blocking.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> amend_head_message(const std::filesystem::path& folder, const std::string& expected_head,
                                                   const std::string& message);

}  // namespace qz::git
