#pragma once
// TeamRegistry: the in-memory registry of live Team runs, registered as
// managed state at start-up with every table empty. Each table sits behind
// its own asynchronous lock, and no two tables are ever held together.
//
// Lock order: the run lifecycle lock of a run, then the repository resource
// lock, then the members' prompt locks (FIFO, ascending session id, each
// waited for at most 10 s), then the run's admission lock, which is
// also its operation lock (both keyed by run id, held across a whole
// lifecycle command and its waits), then any one table. `runs` is held across the coordination steps,
// which never wait, and is released before the batch they return is applied;
// turn admission keeps it across its control-row and ledger writes, so the
// cap check, the slot and the durable row are one step; an admission fence
// across its control-row write, and a run's completion across its admission
// close (`open_completion`), so the turns each lists are the live ones. Each
// takes only the database under it.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/async_guarded.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/fifo_mutex.hpp"
#include "team/state/team_member_bridge.hpp"
#include "team/state/team_run_state.hpp"
#include "team/state/team_session_bindings.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

using TeamRunTable = std::map<std::string, TeamRunState, std::less<>>;
// Member session id → run id.
using TeamSessionIndex = std::map<std::string, std::string, std::less<>>;
// Run id → member session id → that member's event bridge.
using TeamBridgeTable = std::map<std::string, std::map<std::string, TeamMemberBridge, std::less<>>, std::less<>>;
using TeamMetricsTable = std::map<std::string, team::TeamRuntimeMetrics, std::less<>>;

// A lock per key, made unlocked the first time the key is asked for. The
// table's own lock is never held while a key's lock is awaited.
class TeamKeyedLocks {
 public:
  // Owns its lock, so it stays valid when the key is forgotten.
  struct Guard {
    std::shared_ptr<sync::AsyncMutex> mutex;
    sync::AsyncMutex::Guard held;
  };

  boost::asio::awaitable<Guard> lock(std::string_view key);
  // Drops the key's lock; `only_when_unused` keeps it while anyone else holds it.
  boost::asio::awaitable<void> forget(std::string_view key, bool only_when_unused);

 private:
  sync::AsyncGuarded<std::map<std::string, std::shared_ptr<sync::AsyncMutex>, std::less<>>> table_;
};

class TeamRegistry {
 public:
  // Live runs by exact run id.
  sync::AsyncGuarded<TeamRunTable> runs;
  sync::AsyncGuarded<TeamSessionIndex> sessions;
  sync::AsyncGuarded<TeamBridgeTable> bridges;
  TeamKeyedLocks lifecycle_locks;
  // Also the run's operation lock: supervision steps, member commands and
  // admissions of one run take it one at a time.
  TeamKeyedLocks admission_locks;
  // One injected turn at a time per member session, in arrival order.
  sync::KeyedFifoLocks prompt_locks;
  // One wave admission or verification at a time per repository, across
  // runs: keyed "git:" + the workspace's real path.
  sync::KeyedFifoLocks resource_locks;
  // The latest runtime metrics of each live run.
  sync::AsyncGuarded<TeamMetricsTable> metrics;
  // The run each confirmed worker session is bound to, as the live worker
  // gate checks it (a blocking leaf of its own).
  TeamSessionBindings session_bindings;
};

[[nodiscard]] boost::asio::awaitable<std::optional<std::string>> find_team_run_for_session(TeamRegistry& registry,
                                                                                           std::string_view session_id);

// Reads the run's metrics now and keeps them as its latest; the store's
// display text on failure.
[[nodiscard]] boost::asio::awaitable<Result<team::TeamRuntimeMetrics, std::string>> refresh_team_runtime_metrics(
    TeamRegistry& registry, storage::Database& database, std::string_view run_id);

// Drops everything the registry keeps for a run that has ended: its member
// bridges (stopped), session index entries, live entry, metrics and
// lifecycle lock, and its admission lock when no one else holds it. A guard
// the caller still owns stays valid.
boost::asio::awaitable<void> forget_team_run(TeamRegistry& registry, const std::string& run_id);

// Keeps metrics read by the caller as the run's latest.
boost::asio::awaitable<void> remember_team_runtime_metrics(TeamRegistry& registry, std::string run_id,
                                                           team::TeamRuntimeMetrics metrics);

}  // namespace qz::team
