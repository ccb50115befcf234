/*
 * Undoes what a failed session start made, in three separate coroutines: one for the checkout, one
 * for the session's runtime entries and stored row, one for the branch. Database and git work runs
 * through rt::run_blocking, and the two cleanups answer false, keeping what they were asked to
 * remove, when a check cannot be completed. Order matters to the caller: while the failed
 * session's row or runtime entry still names the branch, the branch cleanup keeps it, and a live
 * row claiming the worktree likewise stops the checkout cleanup, so remove_provisional_session has
 * to run before them.
 */
#include "session_flows/create/start_rollback.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/core.h>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "platform/fs/path_identity.hpp"
#include "sessions/cleanup/checkout_cleanup.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_writes.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/removal_entry_points.hpp"

namespace qz::session_flows {
namespace start_rollback_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::session";

// A status other than these two counts as live, so an unfamiliar one leads to keeping the worktree
// rather than sweeping it.
bool row_is_live(const storage::PersistedSession& row) { return row.status != "closed" && row.status != "errored"; }

// Whether a stored session that is still open claims the worktree.
Result<bool, std::string> worktree_owned_by_live_row(storage::Database& database, const std::string& worktree) {
  auto rows = storage::list_session_rows(database);
  // A failed query is an error and not "no owner"; the caller keeps the worktree on an error,
  // whereas false would let the sweep go ahead.
  if (!rows.has_value()) return fail(rows.error().display());
  return std::ranges::any_of(*rows, [&](const storage::PersistedSession& row) {
    return row_is_live(row) && row.isolation == "worktree" && row.worktree_path &&
           platform::paths_match_normalized(*row.worktree_path, worktree);
  });
}

struct WorktreeCleanup {
  std::string outcome;  // as the log line shows it: "Removed", "KeptDirty", ...
  // Taken from a look at the disk and the registry after the sweep, not derived from outcome.
  bool absent = false;
};

// Sweeps the checkout (the caller holds the lifecycle lock) and proves it
// gone: the folder missing and git's registry no longer naming it.
Result<WorktreeCleanup, std::string> sweep_failed_start_checkout(const std::filesystem::path& project,
                                                                 const std::filesystem::path& worktree) {
  const auto outcome = worktree::sweep_session_checkout(project, worktree);
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling symlink at this path still counts as
  // present.
  const bool missing = !std::filesystem::exists(std::filesystem::symlink_status(worktree, error));
  auto registry = worktree::list_worktree_registry(project);
  if (!registry) return fail(std::move(registry).error());
  const bool listed = std::ranges::any_of(*registry, [&](const git::WorktreeListEntry& entry) {
    return platform::paths_match_normalized(entry.path, worktree.string());
  });
  // Both halves are needed: a deleted folder that git still lists gives absent = false, and so
  // does an unlisted folder that is still on disk.
  return WorktreeCleanup{std::string(worktree::sweep_outcome_debug_name(outcome)), missing && !listed};
}

}  // namespace start_rollback_detail

boost::asio::awaitable<bool> cleanup_failed_start_worktree(agents::AppState& state, std::filesystem::path project,
                                                           std::optional<std::string> worktree_path,
                                                           std::optional<worktree::WorktreeLifecycleGuard> guard) {
  using namespace start_rollback_detail;
  if (!worktree_path) co_return true;
  // A caller that already holds the lifecycle lock passes its guard in; otherwise the lock is
  // taken here. Either way it is held across both the ownership check and the sweep, so the answer
  // of the first still applies to the second among users of the lock.
  if (!guard) {
    auto locked = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
    if (!locked) {
      QZ_LOG_WARN(kLogTarget, "[create_session] could not lock failed worktree cleanup for {}: {}", *worktree_path,
                  locked.error());
      co_return false;
    }
    guard.emplace(std::move(*locked));
  }
  auto database = state.database;
  auto check = [database, worktree = *worktree_path] { return worktree_owned_by_live_row(*database, worktree); };
  auto owned = co_await rt::run_blocking(std::move(check));
  // Two layers can fail: the outer result is the pool task, the inner one the query. The log line
  // takes its text from whichever failed.
  if (!owned || !owned->has_value()) {
    QZ_LOG_WARN(kLogTarget, "[create_session] could not verify failed worktree ownership; keeping {}: {}",
                *worktree_path, owned ? owned->error() : owned.error().display());
    co_return false;
  }
  if (**owned) {
    QZ_LOG_INFO(kLogTarget, "[create_session] kept failed-start worktree owned by another live row: {}",
                *worktree_path);
    co_return false;
  }
  auto sweep = [project, worktree = std::filesystem::path(*worktree_path)] {
    return sweep_failed_start_checkout(project, worktree);
  };
  auto swept = co_await rt::run_blocking(std::move(sweep));
  if (!swept) {
    QZ_LOG_WARN(kLogTarget, "[create_session] failed-start worktree cleanup task failed: {}", swept.error().display());
    co_return false;
  }
  if (!swept->has_value()) {
    QZ_LOG_WARN(kLogTarget, "[create_session] could not prove failed-start worktree cleanup: {}", swept->error());
    co_return false;
  }
  QZ_LOG_INFO(kLogTarget, "[create_session] failed-start worktree cleanup: {}; exact checkout absent={}",
              (*swept)->outcome, (*swept)->absent);
  // The sweep's outcome is only logged; the caller gets true just when the checkout was shown to
  // be gone.
  co_return (*swept)->absent;
}

boost::asio::awaitable<Result<void, std::string>> remove_provisional_session(
    agents::AppState& state, std::string session_id, std::optional<std::string> superseded_id,
    std::optional<sessions::RecoverySourceSnapshot> receipt, bool recovery_in_place,
    std::optional<storage::StoredSessionRow> replaced_row) {
  // Each lock is a temporary released at the end of its statement, so none is held over the
  // co_await below. These entries stay erased even if the database step fails.
  state.live_sessions.lock()->erase(session_id);
  state.cli_session_ids.lock()->erase(session_id);
  state.session_modes.lock()->erase(session_id);
  auto database = state.database;
  auto remove = [database, session_id, superseded_id, receipt, recovery_in_place,
                 replaced_row = std::move(replaced_row)]() -> Result<void, std::string> {
    Result<void> removed{};
    // With a receipt, the recovery is rolled back, along with the superseded id if there is one.
    // Without a receipt, a fresh insert is undone, but a recovery in place leaves the database
    // alone and reports success, since no row insert has to be undone.
    if (receipt) {
      std::optional<std::string_view> source;
      if (superseded_id) source = *superseded_id;
      removed = sessions::rollback_failed_recovery(*database, session_id, source, receipt, replaced_row);
    } else if (!recovery_in_place) {
      removed = storage::undo_session_row_insert(*database, session_id, replaced_row);
    }
    if (!removed.has_value()) return fail(removed.error().display());
    return {};
  };
  auto done = co_await rt::run_blocking(std::move(remove));
  if (!done) co_return fail(done.error().display());
  co_return std::move(*done);
}

boost::asio::awaitable<bool> clean_failed_start_branch(agents::AppState& state, std::filesystem::path project,
                                                       FailedStartBranch identity) {
  using namespace start_rollback_detail;
  const std::string branch(trim_white_space(identity.branch));
  const std::string tip(trim_white_space(identity.expected_tip));
  // After trimming, "qz/fix" with a tip passes, while "main" or a blank tip is refused. The tip is
  // required because the deletion below is tied to that commit.
  if (!branch.starts_with("qz/") || tip.empty()) {
    QZ_LOG_WARN(kLogTarget, "[create_session] refused failed-start branch cleanup for untrusted identity {}",
                debug_quote(branch));
    co_return false;
  }
  auto locked = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
  if (!locked) {
    QZ_LOG_WARN(kLogTarget, "[create_session] could not lock failed-start branch cleanup for {}: {}", branch,
                locked.error());
    co_return false;
  }
  auto guard = std::move(*locked);
  auto database = state.database;
  auto guard_check = [database, project] {
    return merge_integration::guard_repository_mutation(*database, project.string());
  };
  auto guarded = co_await rt::run_blocking(std::move(guard_check));
  if (!guarded || !guarded->has_value()) {
    QZ_LOG_WARN(kLogTarget, "[create_session] kept failed-start branch {} because repository mutation is reserved: {}",
                branch, guarded ? guarded->error() : guarded.error().display());
    co_return false;
  }
  auto list = [database] { return storage::list_session_rows(*database); };
  auto rows = co_await rt::run_blocking(std::move(list));
  if (!rows || !rows->has_value()) {
    QZ_LOG_WARN(kLogTarget,
                "[create_session] could not verify durable owners of failed-start branch {}; keeping it: {}", branch,
                rows ? rows->error().display() : rows.error().display());
    co_return false;
  }
  // Unlike the worktree check, this ignores status: a closed row does not protect its checkout
  // above, but it does keep its branch here.
  if (std::ranges::any_of(**rows, [&](const storage::PersistedSession& row) { return row.branch == branch; })) {
    QZ_LOG_INFO(kLogTarget, "[create_session] kept failed-start branch still referenced by session history: {}",
                branch);
    co_return false;
  }
  {
    // The block ends this lock before the next co_await, so other users of live_sessions are not
    // shut out while git runs.
    auto live = state.live_sessions.lock();
    if (std::ranges::any_of(*live, [&](const auto& entry) { return entry.second.branch == branch; })) {
      QZ_LOG_INFO(kLogTarget, "[create_session] kept failed-start branch still referenced by a runtime session: {}",
                  branch);
      co_return false;
    }
  }
  // The branch was made by this start and holds nothing of its own while its
  // tip is still reached by the checkout's HEAD or its upstream.
  auto remove = [&guard, project, branch, tip] {
    // The lifecycle guard is borrowed by reference from this coroutine's frame, which has to
    // outlive the task. Passing the tip lets the deletion notice a branch that has moved since the
    // start.
    return sessions::delete_branch_if_integrated(
        guard, sessions::IntegratedBranchDeletion{.repository = project, .branch = branch, .expected_branch_commit = tip});
  };
  auto removed = co_await rt::run_blocking(std::move(remove));
  if (!removed) {
    QZ_LOG_WARN(kLogTarget, "[create_session] failed-start branch cleanup task failed for {}; keeping it: {}", branch,
                removed.error().display());
    co_return false;
  }
  if (!removed->has_value()) {
    QZ_LOG_WARN(kLogTarget, "[create_session] could not remove failed-start branch {}; keeping it: {}", branch,
                removed->error());
    co_return false;
  }
  if (**removed) {
    QZ_LOG_INFO(kLogTarget, "[create_session] removed retry-blocking branch from failed fresh start: {}", branch);
    co_return true;
  }
  // Reached when the deletion ran without error but answered false; the branch is still there, so
  // the caller gets false as it does for a failure.
  QZ_LOG_INFO(kLogTarget, "[create_session] kept failed-start branch because it was occupied, changed, or not integrated: {}",
              branch);
  co_return false;
}

}  // namespace qz::session_flows
