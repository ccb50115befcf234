#pragma once
// The start-up walk over the active merge integration ledger: rows that no
// longer decode move to the quarantine table; a verified finish-branch
// receipt whose Git evidence still holds, whose source session is stale or
// closed and whose worktree is gone or only debris is completed with its
// cleanup disposition; every other run is left active for the interface to
// drive or cancel. Each decision is logged; nothing stops the walk. The
// caller holds the worktree lifecycle lock; the database lock is taken by
// each store call alone, on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "merge_integration/source_absence.hpp"
#include "merge_integration/startup_sweep.hpp"

namespace qz::agents {
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

// (completed, quarantined, left active).
boost::asio::awaitable<LedgerSweepCounts> reconcile_merge_integration_ledger_at_startup(
    storage::Database& database, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    ProcessAbsenceProbe probe = process_absence_probe);

}  // namespace qz::merge_integration
