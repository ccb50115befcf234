/*
 * Thin command bodies that connect the merge integration commands to their service. The bodies
 * that reserve or persist a run bundle the live sessions, live agents and hidden writers into one
 * braced argument and await the service. Reservation alone adds a check built from the terminal
 * pool, if the application manages one. Force release and dismissal hand back the service's own
 * awaitable, while loading, listing and handover verification answer synchronously. Handover
 * verification goes to a free function and needs no service.
 */
#include "commands/merge_integration/merge_integration_commands.hpp"

#include <utility>

#include "merge_integration/handover_target.hpp"
#include "merge_integration/merge_integration_service.hpp"
#include "merge_integration/receipt_commands.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_writers.hpp"

namespace qz::commands {
namespace {

// Integrated terminals sit above the merge integration bodies; the
// reservation asks them through this check.
merge_integration::RepositoryWriterCheck terminal_writer_check(const shell::ApplicationHandle& app) {
  // The pool is looked up anew for each reservation, so a pool managed later is picked up by the
  // next one.
  auto* pool = app.state().try_get<terminal::TerminalPool>();
  // Without a managed pool there are no terminals to ask, and the reservation receives a
  // default-constructed check.
  if (pool == nullptr) return {};
  // The check captures the bare pool pointer and owns nothing, so it may only be called while the
  // application still manages the pool.
  return [pool](std::string session_id, std::vector<std::string> paths) {
    return terminal::ensure_no_terminal_writes_repository(*pool, std::move(session_id), std::move(paths));
  };
}

}  // namespace

boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> reserve_merge_integration_run(
    shell::ApplicationHandle app, merge_integration::MergeIntegrationService& service,
    agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    agents::HiddenRepositoryWriters& hidden_writers, storage::MergeIntegrationRun run) {
  // Awaiting here keeps the braced bundle and the check alive until the reservation ends. An
  // awaitable starts its body only when awaited, so a plain return would destroy these temporaries
  // before the service ran.
  co_return co_await service.reserve_run({live_sessions, live_agents, hidden_writers}, std::move(run),
                                         terminal_writer_check(app));
}

boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> persist_merge_integration_run(
    merge_integration::MergeIntegrationService& service, agents::LiveSessions& live_sessions,
    agents::LiveAgents& live_agents, agents::HiddenRepositoryWriters& hidden_writers,
    storage::MergeIntegrationRun run, std::int64_t expected_revision) {
  // The bundle must outlive the await, as in the reservation. The expected revision travels beside
  // the run, so the caller states which stored revision it believes it is replacing.
  co_return co_await service.persist_run({live_sessions, live_agents, hidden_writers}, std::move(run),
                                         expected_revision);
}

boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> force_release_merge_integration_run(
    merge_integration::MergeIntegrationService& service, std::string run_id, std::int64_t expected_revision,
    std::string acknowledgement) {
  // Not a coroutine itself: the arguments move straight into the service call and its awaitable is
  // returned, which works because no temporary bundle has to survive.
  return service.force_release_run(std::move(run_id), expected_revision, std::move(acknowledgement));
}

boost::asio::awaitable<Result<void, std::string>> dismiss_merge_integration_run(
    merge_integration::MergeIntegrationService& service, std::string run_id, std::int64_t expected_revision) {
  return service.dismiss_run(std::move(run_id), expected_revision);
}

Result<std::optional<storage::StoredMergeIntegrationRun>, std::string> load_merge_integration_run(
    merge_integration::MergeIntegrationService& service, const std::string& run_id) {
  // The optional inside the result lets a successful load carry no run, which stays distinct from
  // an error text.
  return service.load_run(run_id);
}

Result<std::vector<storage::StoredMergeIntegrationRun>, std::string> list_merge_integration_runs(
    merge_integration::MergeIntegrationService& service, const std::optional<bool>& include_finished) {
  // An omitted flag counts as false, so finished runs are asked for only when the caller sends
  // true.
  return service.list_runs(include_finished.value_or(false));
}

Result<git::HandoverTargetVerification, git::GitOpError> verify_handover_target(
    const std::string& worktree_path, const std::string& expected_head, const std::string& required_ancestor,
    const std::string& artifact_commit_sha, const std::string& artifact_relative_path) {
  // The five strings are passed by position and share one type, so a swapped pair would still
  // compile; keep the order worktree, head, ancestor, commit, path.
  return merge_integration::verify_handover_target({worktree_path, expected_head, required_ancestor,
                                                    artifact_commit_sha, artifact_relative_path});
}

}  // namespace qz::commands
