/*
 * Deletes stored sessions, one at a time or in bulk, and in bulk also clears what they leave on
 * disk. Both entry points refuse owned sessions, acquire the worktree lifecycle lock and then move
 * the guard into a job on the blocking pool, so the lock covers the whole job. The bulk job
 * guards, selects, deletes rows and only then touches worktrees and branches. The single job
 * checks one status and deletes one session's rows.
 */
#include "session_flows/history/session_deletion.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "session_flows/history/deleted_session_artifacts.hpp"
#include "session_flows/history/session_history_internal.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/session_writes.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace session_deletion_detail {

using Rows = std::vector<storage::PersistedSession>;

// Ids are checked one after another, stopping at the first owned id or failed check, so a request
// that mixes owned and free sessions is refused as a whole.
boost::asio::awaitable<Result<void, std::string>> refuse_owned_deletion(agents::AppState& state,
                                                                        const std::vector<std::string>& session_ids) {
  for (const auto& id : session_ids) {
    auto owned = co_await sessions::is_orchestration_managed_session(state, id);
    if (!owned.has_value()) co_return fail(std::move(owned).error());
    if (*owned) co_return fail(sessions::orchestration_owned_short_refusal("deleted"));
  }
  co_return Result<void, std::string>{};
}

// Turns a storage error into the text that delete_locked returns, so that its three reads can each
// leave through QZ_TRY.
Result<Rows, std::string> read_rows(storage::Database& database) {
  auto rows = storage::list_session_rows(database);
  if (!rows.has_value()) return fail(rows.error().display());
  return std::move(*rows);
}

// Steps under the lifecycle lock, in order: the merge-integration guards,
// the live ids, the selection and the one-transaction deletion, the fresh
// read, the live-owner filter and the clean-up on disk.
Result<DeleteSessionsOutcome, std::string> delete_locked(agents::AppState& state,
                                                         const worktree::WorktreeLifecycleGuard& lifecycle,
                                                         const std::vector<std::string>& session_ids) {
  auto& database = *state.database;
  // This runs for each requested id, including ones that turn out to be live or unknown, because
  // the selection is made later. A single refusal ends the request while nothing has been changed
  // yet.
  for (const auto& id : session_ids) QZ_TRY_VOID(merge_integration::guard_session_mutation(database, id));
  const std::unordered_set<std::string> requested(session_ids.begin(), session_ids.end());
  QZ_TRY(auto rows, read_rows(database));
  for (const auto& row : rows) {
    if (!requested.contains(row.id)) continue;
    QZ_TRY_VOID(merge_integration::guard_repository_mutation(database, row.project_path));
    // A session with its own worktree involves two paths, and a guard on either one must stop the
    // deletion.
    if (row.worktree_path) QZ_TRY_VOID(merge_integration::guard_repository_mutation(database, *row.worktree_path));
  }
  auto live = collect_live_session_ids(rows);
  {
    // A session found in the registry counts as live even if its row says "closed". The inner
    // block releases the registry lock before the database and disk work below.
    auto registry = state.live_sessions.lock();
    for (const auto& entry : *registry) live.insert(entry.first);
  }

  DeleteSessionsOutcome outcome;
  // The selection and the clean-up plans are both built from this second read, so an id whose row
  // has disappeared since the first one is not selected.
  QZ_TRY(rows, read_rows(database));
  std::unordered_set<std::string> stored;
  for (const auto& row : rows) stored.insert(row.id);
  std::vector<std::string> selected;
  std::unordered_set<std::string> selected_set;
  // Example: for ids a, a, b, b, x, with a live, b stored and closed, and x unknown, skipped_open
  // becomes 2, selected holds b once and x is counted nowhere. The set insert is what removes the
  // repeated b.
  for (const auto& id : session_ids) {
    if (live.contains(id)) {
      ++outcome.skipped_open;
    } else if (stored.contains(id) && selected_set.insert(id).second) {
      selected.push_back(id);
    }
  }
  // The plans need the rows as they were before the deletion, since a later read no longer
  // contains the deleted sessions.
  auto planning = plan_artifact_cleanup(rows, selected_set);
  auto deleted = storage::delete_persisted_session_batch(database, selected);
  if (!deleted.has_value()) return fail(deleted.error().display());
  outcome.deleted = static_cast<std::uint64_t>(*deleted);

  // Plans are compared with the rows stored now, so that a worktree owned by a live session is
  // left alone. If this read fails, the function returns before any clean-up on disk, with the
  // rows already deleted.
  QZ_TRY(auto remaining, read_rows(database));
  auto surviving = drop_plans_owned_by_live_sessions(std::move(planning.plans), remaining);
  auto cleanup = remove_deleted_session_artifacts(lifecycle, surviving.plans);
  outcome.worktrees_removed = cleanup.worktrees_removed;
  // One failed removal, two shared worktrees and one plan owned by a live session give 4.
  outcome.worktrees_kept = cleanup.removal_failures + planning.shared_worktrees + surviving.owned_by_live;
  outcome.branches_deleted = cleanup.branches_deleted;
  outcome.branches_kept_unmerged = std::move(cleanup.branches_kept);
  if (cleanup.worktrees_removed > 0 && state.prompt_context_engine) {
    // Removed worktrees change what these projects contain.
    std::unordered_set<std::string> notified;
    for (const auto& plan : surviving.plans) {
      // Each project is notified once, however many of its worktrees were planned. The worktree
      // test comes first so that a plan without one does not mark its project as notified and
      // silence a later plan that has one.
      if (!plan.worktree_path || !notified.insert(plan.project_path).second) continue;
      project_context::notify_project_context_change(*state.prompt_context_engine,
                                                     project_context::RefreshTrigger::kImmediate, plan.project_path);
    }
  }
  return outcome;
}

Result<void, std::string> delete_one_locked(storage::Database& database, const std::string& session_id) {
  QZ_TRY_VOID(merge_integration::guard_session_mutation(database, session_id));
  // Only this session's status: reading every stored row made one delete
  // cost grow with the history. An unknown id is not refused; deleting it
  // removes nothing and succeeds.
  auto status = storage::get_session_status(database, session_id);
  if (!status.has_value()) return fail(status.error().display());
  // The outer Result holds an optional that is empty for an unknown id, so the text is compared
  // only when a status was found.
  if (*status && **status != "closed" && **status != "errored") {
    return fail(fmt::format("Cannot delete live session {}; close it first", session_id));
  }
  auto deleted = storage::delete_persisted_session_rows(database, session_id);
  if (!deleted.has_value()) return fail(deleted.error().display());
  return {};
}

}  // namespace session_deletion_detail

// Only the two exact end states count as finished. Any other text, including an empty or
// unfamiliar status, makes the session live and so protects it from bulk deletion.
std::unordered_set<std::string> collect_live_session_ids(const std::vector<storage::PersistedSession>& rows) {
  std::unordered_set<std::string> live;
  for (const auto& row : rows) {
    if (row.status != "closed" && row.status != "errored") live.insert(row.id);
  }
  return live;
}

boost::asio::awaitable<Result<DeleteSessionsOutcome, std::string>> delete_persisted_sessions(
    agents::AppState& state, std::vector<std::string> session_ids) {
  QZ_CO_TRY_VOID(co_await session_deletion_detail::refuse_owned_deletion(state, session_ids));
  // An empty request returns zero counts without waiting for the lifecycle lock.
  if (session_ids.empty()) co_return DeleteSessionsOutcome{};
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  // Moving the guard into the job keeps the lock held for as long as the job exists. The job
  // refers to state by reference, so state must outlive it.
  auto job = [&state, guard = std::move(guard), ids = std::move(session_ids)]() {
    return session_deletion_detail::delete_locked(state, guard, ids);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session deletion task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<void, std::string>> delete_persisted_session(agents::AppState& state,
                                                                           std::string session_id) {
  // This is a copy because session_id is still needed for the job below.
  std::vector<std::string> ids{session_id};
  QZ_CO_TRY_VOID(co_await session_deletion_detail::refuse_owned_deletion(state, ids));
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  // The job body does not use guard; it is captured to hold the lifecycle lock while the rows are
  // deleted.
  auto job = [database = state.database, guard = std::move(guard), session_id = std::move(session_id)]() {
    return session_deletion_detail::delete_one_locked(*database, session_id);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session deletion task failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::session_flows
