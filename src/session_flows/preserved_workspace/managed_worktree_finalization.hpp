#pragma once
// Finalizing the checkout a settled managed session retained: the same
// release of an integrated checkout as the Merge Queue's, admitted not by
// the generic ownership guard but by the orchestration store, which holds
// the session to its exact settled owner and a writer to its step's
// completed merge proof (a workspace materialization only to a no-op).
//
// In order: the id and owner checks; the session's lifecycle claim (a
// transition of the same session refuses at once); the store's authority
// check (blocking pool); then release_integrated_checkout, which re-reads
// the session row under the worktree lifecycle lock.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"
#include "session_flows/preserved_workspace/preserved_workspace_actions.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

struct ManagedWorktreeFinalizeRequest {
  std::string session_id;
  agents::OrchestrationAgentSessionOwner owner;
  std::string expected_branch;
  std::string expected_source_sha;
  std::string target_branch;
  std::string expected_target_sha;
};

boost::asio::awaitable<Result<WorktreeFinalizeOutcome, std::string>> finalize_managed_worktree(
    agents::AppState& state, ManagedWorktreeFinalizeRequest request);

}  // namespace qz::session_flows
