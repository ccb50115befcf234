#pragma once
// Turning a project folder into a git repository; a folder already inside a
// work tree is reported as such and left alone. Takes the worktree
// lifecycle lock and the repository mutex. Blocking.

#include <filesystem>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> initialize_repository(const std::filesystem::path& folder);

}  // namespace qz::git
