/*
 * Arms a session's shutdown record and stops terminals by ids copied out of the pool's tables. The
 * guard made by the begin step must stay alive through the finish step, which checks it against
 * the pool's own record before it stops anything. Each table lock sits in a block that ends before
 * the stopping starts, so no table is held while terminals end. The confirming variant needs no
 * guard and also picks terminals by working directory.
 */
#include "terminal/session_terminal_shutdown.hpp"

#include <algorithm>
#include <set>

#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_shutdown.hpp"
#include "terminal/workdir_matching.hpp"

namespace qz::terminal {

// The body runs before the members are destroyed, so both changes happen while the record's lock
// is still held. The next shutdown can arm only after that, and its `active` flag cannot be
// cleared by this guard.
TerminalShutdownGuard::~TerminalShutdownGuard() {
  if (!record_) return;  // moved from
  // Raised before `active` is cleared, so whoever sees the flag cleared here also sees the new
  // generation. One full run on a fresh record takes it from 0 to 1 on arming and to 2 on
  // dropping.
  record_->generation.fetch_add(1);
  record_->active.store(false);
}

boost::asio::awaitable<TerminalShutdownGuard> begin_session_terminal_shutdown(TerminalPool& pool,
                                                                              std::string session_id) {
  auto record = co_await get_or_create_shutdown_record(pool, session_id);
  auto lock = co_await record->lock.lock();
  // Set only with the record's lock held: set earlier, it could be cleared by the previous guard's
  // destructor.
  record->active.store(true);
  record->generation.fetch_add(1);
  co_return TerminalShutdownGuard(std::move(session_id), std::move(record), std::move(lock));
}

boost::asio::awaitable<Result<void>> finish_session_terminal_shutdown(TerminalPool& pool,
                                                                      const TerminalShutdownGuard& guard) {
  const std::string session_id = guard.session_id();
  auto current = co_await get_or_create_shutdown_record(pool, session_id);
  // Compares the record pointers, not the session ids, so a guard armed on another pool's record
  // is refused. A moved-from guard holds a null record and is refused as well.
  if (current != guard.record() || !current->active.load()) {
    co_return fail(AppError::terminal("Terminal shutdown guard is not active for session: " + session_id));
  }
  std::vector<std::string> ids;
  {
    auto sessions = co_await pool.session_terminals.lock();
    if (auto found = sessions->find(session_id); found != sessions->end()) ids = found->second;
  }
  auto stopped = co_await stop_terminals(pool, std::move(ids));
  {
    // The list is looked up afresh, since it may have changed while no lock was held. This runs
    // after a failed stop too, and a list that still names a terminal is kept.
    auto sessions = co_await pool.session_terminals.lock();
    if (auto found = sessions->find(session_id); found != sessions->end() && found->second.empty()) {
      sessions->erase(found);
    }
  }
  co_return stopped;
}

boost::asio::awaitable<Result<void>> confirm_session_terminals_stopped(TerminalPool& pool, std::string session_id,
                                                                       std::string workspace_path) {
  // A set, because a terminal may be both listed for the session and inside the workspace: listed
  // b, a and matched a, c give a, b, c, each stopped once.
  std::set<std::string> ids;
  {
    auto sessions = co_await pool.session_terminals.lock();
    if (auto found = sessions->find(session_id); found != sessions->end()) {
      ids.insert(found->second.begin(), found->second.end());
    }
  }
  std::unordered_map<std::string, std::string> workdirs;
  {
    auto table = co_await pool.terminal_workdirs.lock();
    workdirs = *table;
  }
  // The comparisons may touch the file system: no table is held for them.
  auto inside = [workdirs = std::move(workdirs), workspace_path = std::move(workspace_path)] {
    std::vector<std::string> found;
    for (const auto& [id, workdir] : workdirs) {
      if (path_within(workdir, workspace_path)) found.push_back(id);
    }
    return found;
  };
  auto matched = co_await rt::run_blocking(std::move(inside));
  if (matched.has_value()) ids.insert(matched->begin(), matched->end());
  co_return co_await stop_terminals(pool, std::vector<std::string>(ids.begin(), ids.end()));
}

boost::asio::awaitable<Result<void>> shutdown_session_terminals(TerminalPool& pool, std::string session_id) {
  auto guard = co_await begin_session_terminal_shutdown(pool, std::move(session_id));
  // The guard is a local of this coroutine, so it stays armed while the finish is suspended.
  co_return co_await finish_session_terminal_shutdown(pool, guard);
}

}  // namespace qz::terminal
