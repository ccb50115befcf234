#pragma once
// The Team runs' gate for worker sessions, as AppState carries it to the
// agents: the binding and write checks of team_write_checks.hpp and, once
// the live registry is given to it, the run's turn state: a stale-base stop
// of the whole run and the corrections queued for a worker's next turn.
// Without a registry those two steps keep the gate's defaults. The worker
// bindings that session start and worker reopen record through the gate, and
// that the binding check holds a worker to, are the registry's table for the
// live gate and the gate's own without one.

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "agents/approval/team_worker_gate.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

// Each gate checks bindings against, and stops a run in, `database`: the
// main database, the one the application's AppState holds.
[[nodiscard]] std::shared_ptr<agents::TeamWorkerGate> make_team_binding_gate(
    std::shared_ptr<storage::Database> database);
// The registry must outlive the gate; the gate's follow-up work runs on
// `executor`. The gate does not keep `app` alive (the application's state
// holds the gate): once it is gone, a stopped run is no longer shown.
[[nodiscard]] std::shared_ptr<agents::TeamWorkerGate> make_team_binding_gate(
    shell::ApplicationHandle app, TeamRegistry& registry, std::shared_ptr<storage::Database> database,
    boost::asio::any_io_executor executor);

}  // namespace qz::team
