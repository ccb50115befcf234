/*
 * Turns a request to finalize a managed session's worktree into two stages that must agree: the
 * orchestration store's authority check, then the release of the checkout. The branch and commit
 * fields are copied into the first stage's record and moved into the second's, so both judge the
 * same values. The first failure ends the flow with its own text, and nothing is released unless
 * the authority check has passed.
 */
#include "session_flows/preserved_workspace/managed_worktree_finalization.hpp"

#include <utility>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "orchestration/managed/session_lifecycle_claim.hpp"
#include "orchestration/store/step_workspace.hpp"

namespace qz::session_flows {

namespace {

// The store's authority check, its failure as its display text.
Result<void, std::string> check_authority(storage::Database& database,
                                          const orchestration::ManagedWorktreeFinalization& authority) {
  auto checked = orchestration::check_managed_worktree_authority(database, authority);
  if (!checked.has_value()) return fail(checked.error().display());
  return {};
}

}  // namespace

boost::asio::awaitable<Result<WorktreeFinalizeOutcome, std::string>> finalize_managed_worktree(
    agents::AppState& state, ManagedWorktreeFinalizeRequest request) {
  auto id = agents::parse_orchestration_session_id(request.session_id);
  if (!id.has_value()) co_return fail(std::move(id).error());
  auto owner = agents::check_orchestration_session_input(request.owner);
  if (!owner.has_value()) co_return fail(std::move(owner).error());
  std::shared_ptr<storage::Database> database = state.database;
  // Kept as a named local to the end of the coroutine, so the claim spans both the authority check
  // and the release; a temporary would end before either began.
  auto claim = orchestration::managed::require_session_lifecycle(state.lifecycle_transitions, *id);
  if (!claim.has_value()) co_return fail(std::move(claim).error());

  orchestration::ManagedWorktreeFinalization authority;
  authority.session_id = *id;
  authority.run_id = owner->run_id;
  authority.step_id = owner->step_id;
  authority.attempt = owner->attempt;
  // Copied, not moved, because the release below needs the same strings.
  authority.expected_branch = request.expected_branch;
  authority.expected_source_sha = request.expected_source_sha;
  authority.target_branch = request.target_branch;
  authority.expected_target_sha = request.expected_target_sha;
  // The job owns its copies of the handle and the record, so it refers to nothing in this
  // coroutine's frame.
  auto check = [database, authority] { return check_authority(*database, authority); };
  auto checked = co_await rt::run_blocking(std::move(check));
  if (!checked.has_value()) co_return fail("Managed worktree authority task failed: " + checked.error().display());
  // The outer result told whether the job ran; this inner one is the store's verdict.
  if (!checked->has_value()) co_return fail(std::move(*checked).error());

  IntegratedCheckoutIdentity identity;
  identity.session_id = *id;
  identity.expected_branch = std::move(request.expected_branch);
  identity.expected_source_sha = std::move(request.expected_source_sha);
  identity.target_branch = std::move(request.target_branch);
  identity.expected_target_sha = std::move(request.expected_target_sha);
  auto released = co_await release_integrated_checkout(state, std::move(identity));
  co_return released;
}

}  // namespace qz::session_flows
