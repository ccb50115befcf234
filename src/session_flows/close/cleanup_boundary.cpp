/*
 * Decides whether a session's clean-up may go ahead, ending in either the durable row or a refusal
 * report. One claimed identity is compared in turn with the stored rows, the integration receipt,
 * the live registry and git, and worktree ownership is asked last. The capability check and the
 * git proof run on the blocking pool over their own copies of the data. Helpers answer with plain
 * values or a reason text, and the coroutine turns those into reports. Once the row has matched,
 * its status at that moment decides the session_persisted flag of the later refusals.
 */
#include "session_flows/close/cleanup_boundary.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "agents/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "merge_integration/supervised_capability_check.hpp"
#include "session_flows/history/stored_session_rows.hpp"
#include "sessions/cleanup/cleanup_identity.hpp"
#include "sessions/cleanup/integration_checks.hpp"
#include "sessions/worktree_ownership.hpp"

namespace qz::session_flows {
namespace cleanup_boundary_detail {

using sessions::SessionCloseReport;

SessionCloseReport refusal(std::string reason, bool persisted) {
  return SessionCloseReport{.process_closed = false, .session_persisted = persisted, .error = std::move(reason)};
}

sessions::CleanupIdentity durable_identity(const CleanupReceiptIdentity& identity) {
  // The source tip and base branch are left out of this comparison; at_verified_boundary and
  // prove_exact_integration check those two instead.
  return {.session_id = identity.session_id,
          .project_path = identity.project_path,
          .worktree_path = identity.worktree_path,
          .branch = identity.branch,
          .base_tree_sha = identity.base_tree_sha};
}

// The capability names exactly this identity, and its run is at the
// verified clean-up boundary for it.
bool at_verified_boundary(const CleanupReceiptIdentity& identity,
                          const merge_integration::MergeIntegrationReceipt& receipt) {
  // The first four comparisons tie the capability to the identity, the rest tie the run's receipt
  // to it. Both halves are needed: a valid capability for this worktree still fails if its receipt
  // is in another phase or names another source tip.
  const auto& capability = identity.capability;
  return capability.session_id == identity.session_id && capability.project_path == identity.project_path &&
         capability.worktree_path == identity.worktree_path && capability.source_branch == identity.branch &&
         receipt.phase == "cleanup" && receipt.integration_verified &&
         receipt.integrated_source_tip == identity.source_tip && receipt.base_branch == identity.base_branch &&
         receipt.session_base_tree_sha == identity.base_tree_sha;
}

// Nothing when the live registry does not hold the session; else whether its
// record is exactly the identity.
std::optional<bool> live_identity_matches(agents::AppState& state, const CleanupReceiptIdentity& identity) {
  // The registry stays locked until the return, so the four fields and the isolation mode are
  // compared within one consistent record.
  auto records = state.live_sessions.lock();
  auto found = records->find(identity.session_id);
  if (found == records->end()) return std::nullopt;
  const auto& record = found->second;
  // A record under this session id that does not use worktree isolation counts as a mismatch, even
  // if its paths agree.
  return record.isolation == "worktree" && record.project_path == identity.project_path &&
         record.worktree_path == identity.worktree_path && record.branch == identity.branch &&
         record.base_tree_sha == identity.base_tree_sha;
}

// The exact source tip proven contained in the base branch; the refusal
// text otherwise. The tip must be a complete object id before git sees it.
Result<void, std::string> prove_exact_integration(const CleanupReceiptIdentity& identity) {
  constexpr std::string_view kProofFailed = "The exact source/base integration proof failed before cleanup: {} ({})";
  auto tip = git::normalize_object_id("expected source tip", identity.source_tip);
  if (!tip.has_value()) return fail(fmt::format(kProofFailed, tip.error().message, tip.error().raw));
  auto proof = sessions::verify_exact_integration(identity.project_path, identity.branch, identity.base_branch, *tip);
  if (!proof.has_value()) return fail(fmt::format(kProofFailed, proof.error().message, proof.error().detail));
  // A call that succeeds is not yet a proof. The answer must say "contained" and also name the
  // same two branches and the normalized tip, so an answer about any other commit or branch is
  // refused.
  if (!proof->contained || proof->source_branch != identity.branch || proof->base_branch != identity.base_branch ||
      proof->source_commit != *tip) {
    return fail(std::string("The exact source commit is not positively proven in the expected base branch."));
  }
  return {};
}

}  // namespace cleanup_boundary_detail

boost::asio::awaitable<Result<CleanupBoundary, std::string>> verify_cleanup_boundary(
    agents::AppState& state, const CleanupReceiptIdentity& identity) {
  using namespace cleanup_boundary_detail;
  auto rows = co_await read_session_rows(state);
  if (!rows.has_value()) co_return fail("Couldn't load the durable cleanup identity: " + rows.error());
  const storage::PersistedSession* found = find_session_row(*rows, identity.session_id);
  if (found == nullptr) {
    co_return refusal("The durable source session no longer exists; cleanup was not inferred.", false);
  }
  // Copied out of the list because this row becomes the function's result when every check passes.
  storage::PersistedSession row = *found;
  if (!sessions::row_matches_cleanup_identity(row, durable_identity(identity))) {
    co_return refusal("The persisted source identity does not exactly match this cleanup receipt.", false);
  }
  const bool closed = row.status == "closed";

  // The closure owns a copy of the capability and of the database pointer, so the worker does not
  // reach into the coroutine's arguments.
  auto check_capability = [database = state.database, capability = identity.capability] {
    return merge_integration::validate_integration_capability(*database, capability);
  };
  // Two layers of failure come back: the outer one means the pool task did not complete, the inner
  // one is the validator's own answer. Both end as a refusal here, not as a command failure,
  // because ownership is unproven either way.
  auto joined = co_await rt::run_blocking(std::move(check_capability));
  if (!joined.has_value()) {
    co_return refusal("The cleanup receipt no longer owns this session/worktree: " + joined.error().display(), closed);
  }
  if (!joined->has_value()) {
    co_return refusal("The cleanup receipt no longer owns this session/worktree: " + joined->error(), closed);
  }
  if (!at_verified_boundary(identity, **joined)) {
    co_return refusal("The active receipt is not at the exact verified cleanup boundary supplied by this command.",
                      closed);
  }
  if (row.status == "starting") {
    co_return refusal("The source session is still starting; cleanup cannot prove process absence.", false);
  }
  // An absent live record passes, since the durable row has already matched; only a record that is
  // present and different refuses. In values: nullopt goes on, true goes on, false stops.
  if (const auto live = live_identity_matches(state, identity); live.has_value() && !*live) {
    co_return refusal("The live source session identity differs from the exact durable cleanup receipt.", closed);
  }

  auto prove = [identity] { return prove_exact_integration(identity); };
  auto proven = co_await rt::run_blocking(std::move(prove));
  // This covers a proof task that did not complete, worded like the texts of
  // prove_exact_integration; a proof that ran and said no is handled just below with its own text.
  if (!proven.has_value()) {
    co_return refusal(fmt::format("The exact source/base integration proof failed before cleanup: {} ({})",
                                  "The integration proof task failed.", proven.error().display()),
                      closed);
  }
  if (!proven->has_value()) co_return refusal(std::move(proven->error()), closed);

  // A failed query must not be read as "no other owner", so it ends the command instead of letting
  // the clean-up proceed.
  auto owned = co_await sessions::worktree_owned_by_other_session(state, identity.session_id, identity.worktree_path);
  if (!owned.has_value()) co_return fail("Couldn't verify durable worktree ownership: " + owned.error());
  if (*owned) {
    auto report = refusal("Another open session owns the exact source worktree; it was kept intact.", closed);
    report.worktree_sweep = worktree::WorktreeSweepOutcome::kShared;
    co_return report;
  }
  // The row goes back as it was read at the start, closed or not; the caller reads its status to
  // see whether the durable close is still to be written.
  co_return std::move(row);
}

}  // namespace qz::session_flows
