#pragma once
// The arms of the supervised merge integration commands: decode, call the
// bodies in merge_integration/, reply. Every one calls the merge integration
// service; the reservation and the persisting of a receipt also look at the
// live sessions, agents and hidden writers, so they take the tables the
// session core hands out.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/branch_previews.hpp"
#include "git/records/git_op_error.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::agents {
class HiddenRepositoryWriters;
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents
namespace qz::merge_integration {
class MergeIntegrationService;
}
namespace qz::shell {
class ApplicationHandle;
}

namespace qz::commands {

boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> reserve_merge_integration_run(
    shell::ApplicationHandle app, merge_integration::MergeIntegrationService& service,
    agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    agents::HiddenRepositoryWriters& hidden_writers, storage::MergeIntegrationRun run);
boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> persist_merge_integration_run(
    merge_integration::MergeIntegrationService& service, agents::LiveSessions& live_sessions,
    agents::LiveAgents& live_agents, agents::HiddenRepositoryWriters& hidden_writers,
    storage::MergeIntegrationRun run, std::int64_t expected_revision);
boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> force_release_merge_integration_run(
    merge_integration::MergeIntegrationService& service, std::string run_id, std::int64_t expected_revision,
    std::string acknowledgement);
boost::asio::awaitable<Result<void, std::string>> dismiss_merge_integration_run(
    merge_integration::MergeIntegrationService& service, std::string run_id, std::int64_t expected_revision);
Result<std::optional<storage::StoredMergeIntegrationRun>, std::string> load_merge_integration_run(
    merge_integration::MergeIntegrationService& service, const std::string& run_id);
Result<std::vector<storage::StoredMergeIntegrationRun>, std::string> list_merge_integration_runs(
    merge_integration::MergeIntegrationService& service, const std::optional<bool>& include_finished);
Result<git::HandoverTargetVerification, git::GitOpError> verify_handover_target(
    const std::string& worktree_path, const std::string& expected_head, const std::string& required_ancestor,
    const std::string& artifact_commit_sha, const std::string& artifact_relative_path);

}  // namespace qz::commands
