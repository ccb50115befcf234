/*
 * Runs the locking and lookups behind the registry of Team runs. Each function takes one table's
 * lock, does its work and lets go before it takes the next. Metrics are read through a database
 * job first and stored in the table afterwards, so the table is not locked during the read. Ending
 * a run walks the tables one by one and drops its keyed locks last.
 */
#include "team/state/team_registry.hpp"

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

// The inner block frees the table before the key's mutex is awaited, so a wait on one key does not
// hold up the others. `key` is read after a suspension, so its text must outlive the call.
boost::asio::awaitable<TeamKeyedLocks::Guard> TeamKeyedLocks::lock(std::string_view key) {
  std::shared_ptr<sync::AsyncMutex> mutex;
  {
    auto table = co_await table_.lock();
    auto found = table->find(key);
    if (found == table->end()) found = table->emplace(std::string(key), std::make_shared<sync::AsyncMutex>()).first;
    mutex = found->second;
  }
  auto held = co_await mutex->lock();
  // The guard's members are destroyed in reverse order: the hold is released before the reference
  // that keeps its mutex alive.
  co_return Guard{std::move(mutex), std::move(held)};
}

boost::asio::awaitable<void> TeamKeyedLocks::forget(std::string_view key, bool only_when_unused) {
  auto table = co_await table_.lock();
  auto found = table->find(key);
  if (found == table->end()) co_return;
  // The table's own reference counts as 1, so more means a holder or a waiter. `lock` copies the
  // pointer under this same table lock, so no new user can slip in before the erase.
  if (only_when_unused && found->second.use_count() > 1) co_return;
  table->erase(found);
}

boost::asio::awaitable<std::optional<std::string>> find_team_run_for_session(TeamRegistry& registry,
                                                                             std::string_view session_id) {
  auto sessions = co_await registry.sessions.lock();
  auto found = sessions->find(session_id);
  if (found == sessions->end()) co_return std::nullopt;
  co_return found->second;
}

boost::asio::awaitable<Result<team::TeamRuntimeMetrics, std::string>> refresh_team_runtime_metrics(
    TeamRegistry& registry, storage::Database& database, std::string_view run_id) {
  std::string id(run_id);
  auto step1 = [id](storage::Database& db) { return team::read_team_runtime_metrics(db, id, time::unix_millis()); };
  auto read = co_await on_team_database(database, std::move(step1));
  // A failed read returns before the store, leaving the previously remembered metrics in place.
  if (!read) co_return fail(std::move(read.error()));
  co_await remember_team_runtime_metrics(registry, std::move(id), *read);
  co_return std::move(*read);
}

boost::asio::awaitable<void> forget_team_run(TeamRegistry& registry, const std::string& run_id) {
  std::map<std::string, TeamMemberBridge, std::less<>> bridges;
  {
    auto table = co_await registry.bridges.lock();
    if (auto found = table->find(run_id); found != table->end()) {
      bridges = std::move(found->second);
      table->erase(found);
    }
  }
  // The bridges are destroyed after their table is unlocked, so their teardown does not run under
  // that lock.
  bridges.clear();
  {
    auto sessions = co_await registry.sessions.lock();
    // The index is keyed by session, so finding a run's members takes a full scan.
    std::erase_if(*sessions, [&](const auto& entry) { return entry.second == run_id; });
  }
  {
    auto runs = co_await registry.runs.lock();
    runs->erase(run_id);
  }
  {
    auto metrics = co_await registry.metrics.lock();
    metrics->erase(run_id);
  }
  co_await registry.lifecycle_locks.forget(run_id, false);
  co_await registry.admission_locks.forget(run_id, true);
}

// Adds or replaces the entry without checking that the run is still live.
boost::asio::awaitable<void> remember_team_runtime_metrics(TeamRegistry& registry, std::string run_id,
                                                           team::TeamRuntimeMetrics metrics) {
  auto table = co_await registry.metrics.lock();
  (*table)[std::move(run_id)] = std::move(metrics);
}

}  // namespace qz::team
