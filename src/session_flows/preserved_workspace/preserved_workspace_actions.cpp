/*
 * Discards or releases the checkout that a closed isolated session left behind. Each path takes
 * the worktree lifecycle lock first, then reads the session rows, and then runs the git work on
 * the blocking pool with the repository mutex added. The rows are read under the lifecycle lock so
 * that the decision and the work it allows fall within one hold of it. The generic entry points
 * refuse orchestration-owned sessions before locking, while release_integrated_checkout leaves
 * that question to its callers.
 */
#include "session_flows/preserved_workspace/preserved_workspace_actions.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/guards/repository_lock.hpp"
#include "platform/fs/path_identity.hpp"
#include "session_flows/history/stored_session_rows.hpp"
#include "sessions/cleanup/checkout_cleanup.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace preserved_workspace_detail {

using storage::PersistedSession;
using SharedLifecycleGuard = std::shared_ptr<worktree::WorktreeLifecycleGuard>;

constexpr std::string_view kDiscardVerb = "discarded through the generic Merge Queue";
constexpr std::string_view kFinalizeVerb = "finalized through the generic Merge Queue";

// Another stored session that is not closed records the same checkout.
bool stored_owner_exists(const std::vector<PersistedSession>& rows, const std::string& session_id,
                         const std::string& checkout) {
  for (const auto& row : rows) {
    // The session's own row must be skipped, or it would count as a rival for its own checkout.
    // Closed rows don't count either: two closed sessions on one path leave it free, one open
    // session holds it.
    if (row.id == session_id || row.status == "closed" || !row.worktree_path) continue;
    // Compares normalized paths, so two spellings of one folder still match where plain string
    // equality would miss them.
    if (platform::paths_match_normalized(*row.worktree_path, checkout)) return true;
  }
  return false;
}

// A live session that is not closed works in the checkout; the session's own
// live record counts too (it would still be writing there).
bool live_owner_exists(agents::AppState& state, const std::string& checkout) {
  // The handle keeps the live session table locked for the whole scan and releases it on either
  // return.
  auto records = state.live_sessions.lock();
  for (const auto& [id, record] : *records) {
    if (record.status == agents::LiveSessionStatus::kClosed || !record.worktree_path) continue;
    if (platform::paths_match_normalized(*record.worktree_path, checkout)) return true;
  }
  return false;
}

// The preserved session's project, branch and checkout, once the stored row
// and both ownership scans allow the discard.
struct PreservedCheckout {
  std::string project_path;
  std::string branch;
  std::string checkout;
};

// Call with the lifecycle lock held, as both discards do; otherwise the facts checked here could
// change before the step runs. `owned_refusal` is the caller's wording for a checkout that someone
// else still uses.
boost::asio::awaitable<Result<PreservedCheckout, std::string>> admit_discard(agents::AppState& state,
                                                                             const std::string& session_id,
                                                                             const std::string& expected_branch,
                                                                             std::string_view owned_refusal) {
  // One listing serves both the row lookup and the stored-owner scan, so they can't disagree about
  // the table.
  QZ_CO_TRY(const auto rows, co_await read_session_rows(state));
  const PersistedSession* row = find_session_row(rows, session_id);
  if (row == nullptr) co_return fail(std::string("The closed session no longer exists."));
  // The absent branch and path are ruled out first because the checks below dereference both.
  if (!row->branch) co_return fail(std::string("The Isolated workspace session has no recorded Git branch."));
  if (!row->worktree_path) co_return fail(std::string("The session has no recorded isolated checkout."));
  // All three facts must hold: a closed worktree session recorded on `feat/a` is still refused
  // when the caller expects `feat/b`.
  if (row->status != "closed" || row->isolation != "worktree" || *row->branch != expected_branch) {
    co_return fail(std::string("Discard is available only for the exact closed session branch."));
  }
  // The scans differ about the session itself: the stored one skips its row, the live one doesn't.
  // A session stored as closed whose live record is still open is therefore refused here.
  if (stored_owner_exists(rows, session_id, *row->worktree_path) || live_owner_exists(state, *row->worktree_path)) {
    co_return fail(std::string(owned_refusal));
  }
  // Copies the strings, since `row` points into `rows`, which ends with this coroutine.
  co_return PreservedCheckout{row->project_path, *row->branch, *row->worktree_path};
}

// Runs `step` on the blocking pool with the lifecycle guard moved in (held
// until the step ends) and the repository mutex of the project taken there.
template <class Step>
boost::asio::awaitable<Result<void, std::string>> run_discard_step(SharedLifecycleGuard guard, std::string project,
                                                                   std::string_view task_label, Step step) {
  // Lock order is lifecycle first, repository second; code that takes both the other way round
  // could deadlock with this. The mutex is a local of the task, so it is released as the step
  // returns, before the captured guard goes.
  auto task = [guard = std::move(guard), project = std::move(project), step = std::move(step)] {
    auto repository = git::lock_repository_mutex(project);
    return step(*guard, repository);
  };
  auto joined = co_await rt::run_blocking(std::move(task));
  // The label names only a failure of the pool job; the step's own error passes on unchanged
  // below.
  if (!joined.has_value()) co_return fail(fmt::format("{} failed: {}", task_label, joined.error().display()));
  co_return std::move(*joined);
}

// Null means the checkout is gone; every other outcome yields the text to fail with.
std::optional<std::string> kept_checkout_refusal(worktree::WorktreeSweepOutcome outcome) {
  using Outcome = worktree::WorktreeSweepOutcome;
  // Has no default label, so a compiler that checks enum switches can point out an outcome added
  // later; until it is handled, it gets the general refusal at the end.
  switch (outcome) {
    case Outcome::kRemoved:
      return std::nullopt;
    case Outcome::kKeptDirty:
      return "The checkout changed after integration, so it remains in Merge Queue.";
    case Outcome::kKeptUnmerged:
      return "The checkout still holds commits that are not in the target branch, so it remains in Merge Queue.";
    case Outcome::kSkipped:
      return "The checkout is outside the managed worktree root, so it was not removed.";
    case Outcome::kKeptDebris:
    case Outcome::kShared:
      break;
  }
  return "The checkout could not be verified for safe removal, so it remains in Merge Queue.";
}

}  // namespace preserved_workspace_detail

boost::asio::awaitable<Result<void, std::string>> discard_preserved_session_branch(agents::AppState& state,
                                                                                   std::string session_id,
                                                                                   std::string expected_branch,
                                                                                   std::string expected_source_sha,
                                                                                   std::string expected_target_sha) {
  using namespace preserved_workspace_detail;
  // The check consumes its id, and `session_id` is still needed for the admission below.
  std::string owner_id = session_id;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, std::move(owner_id), kDiscardVerb));
  QZ_CO_TRY(auto lock, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto guard = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(lock));
  // Runs after the lock is taken, so another holder of the lifecycle lock can't alter the checkout
  // between this admission and the discard.
  QZ_CO_TRY(auto preserved, co_await admit_discard(state, session_id, expected_branch,
                                                   "Another session still owns this checkout, so it was not discarded."));
  // Copies from `preserved` because its project path is moved into the step runner afterwards,
  // where it selects the repository mutex.
  sessions::ReviewedBranchDiscard request{.repository = preserved.project_path,
                                          .branch = preserved.branch,
                                          .expected_branch_commit = std::move(expected_source_sha),
                                          .expected_head_commit = std::move(expected_target_sha),
                                          .checkout = preserved.checkout};
  auto step = [request = std::move(request)](const worktree::WorktreeLifecycleGuard& held,
                                             const sessions::HeldRepositoryLock& repository) {
    return sessions::discard_reviewed_branch(held, repository, request);
  };
  co_return co_await run_discard_step(std::move(guard), std::move(preserved.project_path), "Worktree discard task",
                                      std::move(step));
}

// Follows the same sequence as the branch discard but takes no target commit: only the branch's
// expected commit goes along with the request.
boost::asio::awaitable<Result<void, std::string>> discard_preserved_session_uncommitted(
    agents::AppState& state, std::string session_id, std::string expected_branch, std::string expected_source_sha) {
  using namespace preserved_workspace_detail;
  std::string owner_id = session_id;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, std::move(owner_id), kDiscardVerb));
  QZ_CO_TRY(auto lock, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto guard = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(lock));
  QZ_CO_TRY(auto preserved, co_await admit_discard(state, session_id, expected_branch,
                                                   "Another session still owns this checkout, so it was not changed."));
  sessions::RetainedCheckoutDiscard request{.repository = preserved.project_path,
                                            .branch = preserved.branch,
                                            .expected_branch_commit = std::move(expected_source_sha),
                                            .checkout = preserved.checkout};
  auto step = [request = std::move(request)](const worktree::WorktreeLifecycleGuard& held,
                                             const sessions::HeldRepositoryLock& repository) {
    return sessions::discard_retained_checkout_changes(held, repository, request);
  };
  co_return co_await run_discard_step(std::move(guard), std::move(preserved.project_path), "Worktree rollback task",
                                      std::move(step));
}

// Does not ask who owns the session, so a caller must settle that first: the generic path by
// refusing orchestration-owned sessions, the managed path by the store's authority check.
boost::asio::awaitable<Result<WorktreeFinalizeOutcome, std::string>> release_integrated_checkout(
    agents::AppState& state, IntegratedCheckoutIdentity identity) {
  using namespace preserved_workspace_detail;
  QZ_CO_TRY(auto lock, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto guard = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(lock));
  QZ_CO_TRY(const auto rows, co_await read_session_rows(state));
  const PersistedSession* row = find_session_row(rows, identity.session_id);
  if (row == nullptr) co_return fail(std::string("The integrated session no longer exists."));
  if (row->status != "closed") {
    co_return fail(std::string("The isolated session must be closed before its checkout is released."));
  }
  if (!row->branch) co_return fail(std::string("The Isolated workspace session has no recorded Git branch."));
  // Compared under the lock with the freshly read row, so a request made against an older branch
  // record stops here.
  if (*row->branch != identity.expected_branch) {
    co_return fail(std::string("The requested branch does not match the session's recorded branch."));
  }
  if (!row->worktree_path) co_return fail(std::string("The session has no recorded isolated checkout."));

  // Another open stored session on this checkout is no refusal here, unlike in the discards; it is
  // passed on as a flag for the release to act on.
  sessions::IntegratedCheckoutRelease request{
      .repository = row->project_path,
      .source_branch = *row->branch,
      .expected_source_commit = std::move(identity.expected_source_sha),
      .target_branch = std::move(identity.target_branch),
      .expected_target_commit = std::move(identity.expected_target_sha),
      .checkout = *row->worktree_path,
      .retained_for_other_owner = stored_owner_exists(rows, identity.session_id, *row->worktree_path)};
  // Same lock order as run_discard_step, written out because that helper carries only a void
  // result and this one returns what was released.
  auto task = [guard = std::move(guard), request = std::move(request)] {
    auto repository = git::lock_repository_mutex(request.repository);
    return sessions::release_integrated_checkout(*guard, repository, request);
  };
  auto joined = co_await rt::run_blocking(std::move(task));
  if (!joined.has_value()) co_return fail("Worktree cleanup task failed: " + joined.error().display());
  QZ_CO_TRY(const auto released, std::move(*joined));
  // An absent checkout and one retained for another owner both count as success; only a reclaim
  // attempt has an outcome left to judge.
  switch (released.kind) {
    case sessions::ReleasedCheckout::Kind::kAlreadyAbsent:
      co_return WorktreeFinalizeOutcome{};
    case sessions::ReleasedCheckout::Kind::kRetainedForOtherOwner:
      co_return WorktreeFinalizeOutcome{.checkout_removed = false, .retained_for_other_owner = true};
    case sessions::ReleasedCheckout::Kind::kReclaimed:
      break;
  }
  // A reclaim can end with the checkout still there: kKeptDirty becomes an error, while kRemoved
  // gives null and reaches the success below.
  if (auto kept = kept_checkout_refusal(released.reclaim)) co_return fail(std::move(*kept));
  co_return WorktreeFinalizeOutcome{.checkout_removed = true, .retained_for_other_owner = false};
}

// The generic way into the release: the ownership refusal comes first, before any lock is taken or
// row is read here.
boost::asio::awaitable<Result<WorktreeFinalizeOutcome, std::string>> finalize_session_worktree_integration(
    agents::AppState& state, std::string session_id, std::string expected_branch, std::string expected_source_sha,
    std::string target_branch, std::string expected_target_sha) {
  std::string owner_id = session_id;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(
      state, std::move(owner_id), preserved_workspace_detail::kFinalizeVerb));
  IntegratedCheckoutIdentity identity{.session_id = std::move(session_id),
                                      .expected_branch = std::move(expected_branch),
                                      .expected_source_sha = std::move(expected_source_sha),
                                      .target_branch = std::move(target_branch),
                                      .expected_target_sha = std::move(expected_target_sha)};
  co_return co_await release_integrated_checkout(state, std::move(identity));
}

}  // namespace qz::session_flows
