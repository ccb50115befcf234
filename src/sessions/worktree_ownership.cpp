/*
 * Decides whether a worktree path belongs to a session other than the caller's. The live records
 * in memory are asked first, and a match there ends the question without a database query.
 * Otherwise the scan of stored rows, which blocks, runs on the pool, and its answer or failure
 * text goes back to the awaiting caller.
 */
#include "sessions/worktree_ownership.hpp"

#include "agents/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "platform/fs/path_identity.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::sessions {

Result<bool, std::string> find_persisted_session_for_path(storage::Database& database,
                                                          std::string_view excluded_session_id,
                                                          std::string_view path, bool open_only) {
  auto rows = storage::list_worktree_session_paths(database);
  if (!rows) return fail(rows.error().display());
  const platform::NormalizedPathMatch named(path);
  for (const auto& row : *rows) {
    if (row.id == excluded_session_id) continue;
    if (open_only && (row.status == "closed" || row.status == "errored")) continue;
    if (named.matches(row.worktree_path)) return true;
  }
  return false;
}

boost::asio::awaitable<Result<bool, std::string>> worktree_owned_by_other_session(agents::AppState& state,
                                                                                 std::string session_id,
                                                                                 std::string worktree_path) {
  {
    const platform::NormalizedPathMatch named(worktree_path);
    // The enclosing braces release this lock before the co_await below, so it is not held while
    // the database is read.
    auto records = state.live_sessions.lock();
    for (const auto& [id, record] : *records) {
      if (id == session_id || record.status == agents::LiveSessionStatus::kClosed || !record.worktree_path) continue;
      if (named.matches(*record.worktree_path)) co_return true;
    }
  }
  // The closure owns copies of both strings because the scan takes them as views, which must stay
  // valid while it runs on the pool.
  auto stored = [database = state.database, session_id, worktree_path]() {
    return find_persisted_session_for_path(*database, session_id, worktree_path, true);
  };
  // The outer result fails when the pool run itself fails; the inner one carries the scan's own
  // answer or failure.
  auto joined = co_await rt::run_blocking(std::move(stored));
  if (!joined) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::sessions
