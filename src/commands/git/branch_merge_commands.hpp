#pragma once
// The command arms of the guarded branch merge and of the feature-branch
// integration check and clean-up. Each runs in the guarded frame: the
// worktree lifecycle lock, then its body on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/merge/branch_integration.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "merge_integration/integration_capability.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::commands {

boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> merge_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string source,
    std::optional<std::string> expected_target, std::optional<std::string> expected_source_sha,
    std::optional<std::string> expected_target_sha, std::optional<std::string> message);

boost::asio::awaitable<Result<git::BranchIntegrationStatus, git::GitOpError>> verify_branch_integration(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string source_branch,
    std::string expected_source_tip, std::string base_branch);

boost::asio::awaitable<Result<git::BranchIntegrationStatus, git::GitOpError>> delete_integrated_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate,
    std::optional<merge_integration::MergeIntegrationMutationCapability> capability, std::string project_path,
    std::string source_branch, std::string expected_source_tip, std::string base_branch);

}  // namespace qz::commands
