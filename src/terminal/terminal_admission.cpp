/*
 * Collects the paths a terminal operation touches and has the session and each path checked on the
 * blocking pool. The lifecycle lock comes first, so the paths are gathered and checked under it,
 * and its guard goes to the caller only when every check passes.
 */
#include "terminal/terminal_admission.hpp"

#include <set>

#include "agents/session_tables/live_sessions.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::terminal {

boost::asio::awaitable<Result<worktree::WorktreeLifecycleGuard, std::string>> await_worktree_lifecycle_for_terminal(
    std::optional<std::string> working_directory, std::string session_id, const worktree::WorkspaceWriteGate& admission,
    agents::LiveSessions& live_sessions) {
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(admission.lifecycle_gate()));
  std::set<std::string> paths;
  if (working_directory && !is_blank(*working_directory)) paths.insert(*working_directory);
  {
    // The block ends before the next co_await, so this lock is not held across a suspension. An
    // unknown session adds no paths, but its id is still checked.
    auto sessions = live_sessions.lock();
    if (auto found = sessions->find(session_id); found != sessions->end()) {
      paths.insert(found->second.project_path);
      if (found->second.worktree_path) paths.insert(*found->second.worktree_path);
    }
  }
  auto check = [database = &admission.database(), session_id, paths = std::move(paths)]() -> Result<void, std::string> {
    QZ_TRY_VOID(merge_integration::guard_session_mutation(*database, session_id));
    for (const auto& path : paths) QZ_TRY_VOID(merge_integration::guard_repository_mutation(*database, path));
    return {};
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  // Two layers of failure: the outer one is the blocking call's own, the inner one a guard's
  // refusal text.
  if (!checked.has_value()) co_return fail(checked.error().display());
  if (!checked->has_value()) co_return fail(std::move(checked->error()));
  co_return guard;
}

}  // namespace qz::terminal
