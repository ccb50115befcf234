#pragma once
// Rebase of the checked-out branch onto a chosen ref, in two calls: the
// preview lists the commits to replay (oldest first, at most the caller's
// limit) and the files they touch; the start re-checks the preview under
// the repository reservation, refuses a protected branch (a remote's
// default branch), builds the preview again with the largest limit (200
// commits) and starts git only when it is identical, so a preview cut shorter
// than the commits to replay cannot be started. Blocking: call from the
// blocking pool.

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<GitRebasePreview, GitOpError> build_rebase_preview(const std::filesystem::path& folder,
                                                          const ExpertRefTarget& onto, std::uint32_t max_commits);

Result<GitOpResult, GitOpError> start_git_rebase(const std::filesystem::path& folder,
                                                 const GitRebasePreview& preview);

}  // namespace qz::git
