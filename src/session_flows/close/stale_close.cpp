/*
 * Closes a stale session row in three ordered steps: the ownership refusal, the worktree lifecycle
 * lock, then one database job that checks for a supervised integration and writes the row.
 */
#include "session_flows/close/stale_close.hpp"

#include "agents/app_state.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "session_flows/control/database_statement_internal.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/records/session_updates.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<bool, std::string>> mark_session_closed_if_stale(agents::AppState& state,
                                                                              std::string session_id,
                                                                              std::string closed_at) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "closed as stale"));
  // `guard` is a local of the coroutine, so the lock stays held until the job below has been
  // awaited and the result returned.
  QZ_CO_TRY(worktree::WorktreeLifecycleGuard guard,
            co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto close = [session_id, closed_at](storage::Database& database) -> Result<bool, std::string> {
    // Checked in the same job as the write and ahead of it, so a refusal leaves the row untouched.
    QZ_TRY_VOID(merge_integration::guard_session_mutation(database, session_id));
    auto closed = storage::mark_session_row_closed_if_stale(database, session_id, closed_at);
    if (!closed.has_value()) return fail(closed.error().display());
    return *closed;
  };
  auto closing = run_database_statement(state, "Stale session close", std::move(close));
  co_return co_await std::move(closing);
}

}  // namespace qz::session_flows
