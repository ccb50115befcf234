/*
 * Captures a turn on the blocking pool under its session's lock and, for a new capture, goes on to
 * summarize it. The lock guard belongs to the pool job, so the summary step runs without it. The
 * database is held by reference throughout and must outlive both coroutines and the job.
 */
#include "changelog/capture_commands.hpp"

#include <utility>

#include "changelog/turn_summary.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/database.hpp"

namespace qz::changelog {

boost::asio::awaitable<Result<TurnChangelogCapture, std::string>> capture_turn_with_session_lock(
    ChangelogCaptureLocks& locks, storage::Database& database, TurnChangelogRequest request,
    std::filesystem::path settings_path) {
  QZ_CO_TRY(auto lock, changelog_capture_lock(locks, request.session_id));
  auto guard = co_await lock->lock();
  // The guard travels with the work: the lock is released when the blocking
  // task ends, however it ends.
  auto job = [guard = std::move(guard), &database, request = std::move(request),
              settings_path = std::move(settings_path)]() mutable {
    // Moving the guard into a local releases the lock when this call returns or throws, however
    // long the job object itself lives on.
    auto held = std::move(guard);
    return run_changelog_capture(database, std::move(request), settings_path);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Changelog capture task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<ChangelogEntry, std::string>> generate_changelog_turn(
    ChangelogCaptureLocks& locks, storage::Database& database, TurnChangelogRequest request,
    std::filesystem::path settings_path) {
  // Copied now because the request is moved into the capture on the next line, and the summary
  // still needs the id.
  auto session_id = request.session_id;
  QZ_CO_TRY(auto captured, co_await capture_turn_with_session_lock(locks, database, std::move(request), settings_path));
  // An empty capture id means there is nothing new to summarize, so the entry is returned as it
  // is.
  if (captured.capture_id.empty()) co_return std::move(captured.entry);
  co_return co_await summarize_captured_turn(database, std::move(captured.capture_id), std::move(session_id),
                                             std::move(settings_path));
}

}  // namespace qz::changelog
